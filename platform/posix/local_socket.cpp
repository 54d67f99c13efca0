#include "platform/local_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace plat {
namespace {

bool FillAddress(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.data(), path.size());
    return true;
}

int OpenLocal() {
    return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

void SetNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// A folder is private when it is a real folder (not a link), owned by us, and
// nobody else may enter it.
bool IsPrivateFolder(const std::string& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// Connects with a blocking connect; a Unix-domain connect never waits long
// (it fails at once with ECONNREFUSED or EAGAIN when the backlog is full).
int ConnectTo(const std::string& path) {
    sockaddr_un addr{};
    if (!FillAddress(path, addr)) return -1;
    const int fd = OpenLocal();
    if (fd < 0) return -1;
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// True when a listener answers on `path`. A full backlog (EAGAIN) also means
// somebody is there.
bool SomebodyListens(const std::string& path) {
    sockaddr_un addr{};
    if (!FillAddress(path, addr)) return false;
    const int fd = OpenLocal();
    if (fd < 0) return false;
    SetNonBlocking(fd);
    const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    const int err = errno;
    ::close(fd);
    return rc == 0 || err == EAGAIN || err == EINPROGRESS;
}

}  // namespace

std::string LocalSocketPath(const std::string& name) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/' && IsPrivateFolder(runtime)) {
        return std::string(runtime) + "/" + name;
    }
    const std::string folder = "/tmp/" + name + "-" + std::to_string(::geteuid());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
    // Someone else may have made it first: use it only when it is ours and
    // private, so that nobody else can put a socket of theirs in its place.
    if (!IsPrivateFolder(folder)) return {};
    return folder + "/" + name;
}

LocalListenResult ListenLocalSocket(const std::string& path, SocketHandle& handle) {
    handle = kInvalidSocket;
    sockaddr_un addr{};
    if (!FillAddress(path, addr)) return LocalListenResult::Failed;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = OpenLocal();
        if (fd < 0) return LocalListenResult::Failed;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            ::chmod(path.c_str(), 0600);
            if (::listen(fd, 8) != 0) {
                ::close(fd);
                ::unlink(path.c_str());
                return LocalListenResult::Failed;
            }
            SetNonBlocking(fd);
            handle = fd;
            return LocalListenResult::Listening;
        }
        const int err = errno;
        ::close(fd);
        if (err != EADDRINUSE) return LocalListenResult::Failed;
        if (SomebodyListens(path)) return LocalListenResult::InUse;
        // Left behind by a copy that ended without removing it: replace it,
        // but only when it really is a socket (never remove anything else).
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
            return LocalListenResult::Failed;
        }
        ::unlink(path.c_str());
    }
    return LocalListenResult::Failed;
}

bool PeerIsSameUser(SocketHandle s) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(s, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return len == sizeof cred && cred.uid == ::geteuid();
}

SocketHandle AcceptLocalSocket(SocketHandle listener, bool& refused) {
    refused = false;
    int fd;
    do {
        fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return kInvalidSocket;
    if (!PeerIsSameUser(fd)) {
        ::close(fd);
        refused = true;
        return kInvalidSocket;
    }
    return fd;
}

SocketHandle ConnectLocalSocket(const std::string& path) {
    const int fd = ConnectTo(path);
    if (fd < 0) return kInvalidSocket;
    // The listener must be ours too: a socket of another user in our place
    // must not learn our requests.
    if (!PeerIsSameUser(fd)) {
        ::close(fd);
        return kInvalidSocket;
    }
    SetNonBlocking(fd);
    return fd;
}

int ReadLocalSocket(SocketHandle s, void* buf, size_t len) {
    for (;;) {
        const ssize_t n = ::recv(s, buf, len, 0);
        if (n >= 0) return static_cast<int>(n);
        if (errno == EINTR) continue;
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? -2 : -1;
    }
}

int WriteLocalSocket(SocketHandle s, const void* data, size_t len) {
    for (;;) {
        const ssize_t n = ::send(s, data, len, MSG_NOSIGNAL);
        if (n >= 0) return static_cast<int>(n);
        if (errno == EINTR) continue;
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? -2 : -1;
    }
}

bool WaitLocalSocket(SocketHandle s, bool forWrite, uint32_t timeoutMs) {
    pollfd p{};
    p.fd = s;
    p.events = forWrite ? POLLOUT : POLLIN;
    for (;;) {
        const int rc = ::poll(&p, 1, static_cast<int>(timeoutMs));
        if (rc < 0 && errno == EINTR) continue;
        return rc > 0;
    }
}

void CloseLocalSocket(SocketHandle s) {
    if (s >= 0) ::close(s);
}

void RemoveLocalSocket(const std::string& path) {
    struct stat st {};
    if (!path.empty() && ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
        ::unlink(path.c_str());
    }
}

}  // namespace plat
