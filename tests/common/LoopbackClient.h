// The client end of a POP3 (or any line) dialogue over 127.0.0.1: a plain
// non-blocking socket polled from the test thread, every wait bounded.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/platform.h"
#include "tests/common/Wait.h"

namespace testutil {

class TLoopbackClient {
  public:
    TLoopbackClient() = default;
    ~TLoopbackClient();
    TLoopbackClient(const TLoopbackClient&) = delete;
    TLoopbackClient& operator=(const TLoopbackClient&) = delete;

    // Starts a connection to address:port (a 127.0.0.0/8 address); its
    // outcome shows in the first read (a refused one reads as closed).
    // address: dotted IPv4 or an IPv6 address ("::1").
    bool Connect(uint16_t port, const char* address = "127.0.0.1");
    // Listens on 127.0.0.1 port 0, connects to it and accepts: `accepted` is
    // the server's end, for a session made on a handle. A send buffer size
    // of 0 keeps the system's default.
    bool OpenPair(plat::SocketHandle& accepted, int sendBufferBytes = 0);

    // Sends all of text; false on a socket error or after the deadline.
    bool Send(const std::string& text, uint32_t timeoutMs = kWaitMs);
    // Exactly n bytes, or what came before the peer closed or the deadline.
    std::string Read(size_t n, uint32_t timeoutMs = kWaitMs);
    // Up to and including the first `end` (the rest is kept for the next
    // read), or all that came before the peer closed or the deadline.
    std::string ReadUntil(const std::string& end, uint32_t timeoutMs = kWaitMs);
    // One line without its CR LF; false on close, error or time-out.
    bool ReadLine(std::string& line, uint32_t timeoutMs = kWaitMs);
    // Reads until the peer closes (orderly or by reset), appending what came
    // (and what was kept) to rest; false when it did not close in time.
    bool ReadUntilClosed(std::string& rest, uint32_t timeoutMs = kWaitMs);
    // The same, dropping what comes.
    bool WaitClosed(uint32_t timeoutMs = kWaitMs);
    // Sends `total` bytes made of repeats of `block` until done or the peer
    // refuses more (reset or closed); returns the bytes the system took.
    uint64_t SendUntilRefused(const std::string& block, uint64_t total, bool& refused,
                              uint32_t timeoutMs = 4 * kWaitMs);
    void Close();
    // True once the connection is made (Connect returns before that).
    bool WaitConnected(uint32_t timeoutMs = kWaitMs);
    // Closes with a reset instead of an orderly close (linger on, time 0),
    // as port scanners and TCP health checks do.
    void Abort();

    bool IsOpen() const { return Socket != plat::kInvalidSocket; }
    plat::SocketHandle Handle() const { return Socket; }

    // Runs between two polls of every wait: a test whose thread owns windows
    // (a main window the session reports to) services its queue here.
    std::function<void()> WhileWaiting;

  private:
    // One receive into Kept: 1 = bytes came, 0 = nothing yet, -1 = closed.
    int Receive();
    void Idle();

    plat::SocketHandle Socket = plat::kInvalidSocket;
    std::string Kept;  // received but not yet handed out
};

}  // namespace testutil
