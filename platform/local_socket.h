// Local (Unix-domain) stream sockets private to the user: the tray program's
// running copy listens on one so that a second copy can reach it. The socket
// lives in the user's runtime folder ($XDG_RUNTIME_DIR), or, when that is not
// set, in a folder of mode 0700 under /tmp that the user owns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace plat {

// Full path of the socket called `name` for the calling user. Makes the
// private /tmp folder when it is needed; returns an empty text when no safe
// place exists (a /tmp folder of that name that is not ours or not private).
std::string LocalSocketPath(const std::string& name);

enum class LocalListenResult : uint8_t {
    Listening,  // the handle listens
    InUse,      // a live listener answered on that path
    Failed,     // the socket could not be made or bound
};

// Binds and listens on `path` (non-blocking, close-on-exec). A socket file
// left behind by a copy that has gone (nobody answers on it) is removed and
// replaced; a path whose listener answers is left alone.
LocalListenResult ListenLocalSocket(const std::string& path, SocketHandle& handle);

// Accepts one connection (non-blocking, close-on-exec); -1 when none is
// waiting. A connection whose peer runs as another user is closed at once and
// -1 returned with `refused` set.
SocketHandle AcceptLocalSocket(SocketHandle listener, bool& refused);

// Connects to the listener on `path` (blocking connect, then non-blocking);
// -1 when nobody listens or the listener runs as another user.
SocketHandle ConnectLocalSocket(const std::string& path);

// True when the peer of a connected local socket runs as the calling user.
bool PeerIsSameUser(SocketHandle s);

// Non-blocking reads and writes: bytes moved, 0 at the peer's end, -1 on an
// error, -2 when the call would block.
int ReadLocalSocket(SocketHandle s, void* buf, size_t len);
int WriteLocalSocket(SocketHandle s, const void* data, size_t len);

// Waits up to timeoutMs for the handle to become readable (or writable).
bool WaitLocalSocket(SocketHandle s, bool forWrite, uint32_t timeoutMs);

void CloseLocalSocket(SocketHandle s);
// Removes the socket file (the running copy does it when it ends).
void RemoveLocalSocket(const std::string& path);

}  // namespace plat
