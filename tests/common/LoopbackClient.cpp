#include "tests/common/LoopbackClient.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/abort_socket.h"

namespace testutil {

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point DeadlineIn(uint32_t ms) {
    return Clock::now() + std::chrono::milliseconds(ms);
}

// A connection still being made answers "not connected" for a while.
bool IsNotYet(int error) {
    return error == plat::kErrWouldBlock || error == plat::kErrInProgress ||
           error == plat::kErrNotConn;
}

}  // namespace

TLoopbackClient::~TLoopbackClient() {
    Close();
}

void TLoopbackClient::Close() {
    if (Socket != plat::kInvalidSocket) plat::CloseSocketHandle(Socket);
    Socket = plat::kInvalidSocket;
    Kept.clear();
}

void TLoopbackClient::Abort() {
    if (Socket != plat::kInvalidSocket) plat::AbortSocket(Socket);
    Socket = plat::kInvalidSocket;
    Kept.clear();
}

bool TLoopbackClient::WaitConnected(uint32_t timeoutMs) {
    const auto deadline = DeadlineIn(timeoutMs);
    while (Socket != plat::kInvalidSocket && plat::PeerAddress(Socket).empty()) {
        if (Clock::now() >= deadline) return false;
        Idle();
    }
    return Socket != plat::kInvalidSocket;
}

void TLoopbackClient::Idle() {
    if (WhileWaiting) WhileWaiting();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool TLoopbackClient::Connect(uint16_t port, const char* address) {
    // No process set-up here: a test may have lowered the descriptor limit.
    Close();
    plat::IpAddress target = plat::IPv4Address(plat::ParseIPv4(address));
    plat::ParseIPv6(address, target);
    Socket = plat::OpenTcpSocket(target.Family);
    if (Socket == plat::kInvalidSocket) return false;
    return plat::ConnectSocket(Socket, target, plat::HostToNet16(port)) ||
           IsNotYet(plat::LastSocketError());
}

bool TLoopbackClient::OpenPair(plat::SocketHandle& accepted, int sendBufferBytes) {
    plat::PrepareProcess();
    Close();
    accepted = plat::kInvalidSocket;
    const uint32_t loopback = plat::ParseIPv4("127.0.0.1");
    const plat::SocketHandle listener = plat::OpenTcpSocket();
    if (listener == plat::kInvalidSocket) return false;
    bool ok = plat::BindSocket(listener, loopback, 0) && plat::ListenSocket(listener, 5);
    const uint16_t port = ok ? plat::LocalPort(listener) : 0;
    Socket = plat::OpenTcpSocket();
    ok = ok && port != 0 && Socket != plat::kInvalidSocket;
    if (ok && sendBufferBytes > 0) plat::SetSendBufferSize(Socket, sendBufferBytes);
    if (ok && !plat::ConnectSocket(Socket, loopback, plat::HostToNet16(port)))
        ok = IsNotYet(plat::LastSocketError());
    if (ok) {
        WaitUntil([&] {
            accepted = plat::AcceptSocket(listener);
            return accepted != plat::kInvalidSocket;
        });
    }
    plat::CloseSocketHandle(listener);
    return ok && accepted != plat::kInvalidSocket;
}

bool TLoopbackClient::Send(const std::string& text, uint32_t timeoutMs) {
    size_t sent = 0;
    const auto deadline = DeadlineIn(timeoutMs);
    while (sent < text.size()) {
        const int n = plat::SendSocket(Socket, text.data() + sent, text.size() - sent);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && !IsNotYet(plat::LastSocketError())) return false;
        if (Clock::now() >= deadline) return false;
        Idle();
    }
    return true;
}

int TLoopbackClient::Receive() {
    char buf[65536];
    const int r = plat::RecvSocket(Socket, buf, sizeof buf);
    if (r > 0) {
        Kept.append(buf, static_cast<size_t>(r));
        return 1;
    }
    if (r == 0 || !IsNotYet(plat::LastSocketError())) return -1;
    return 0;
}

std::string TLoopbackClient::Read(size_t n, uint32_t timeoutMs) {
    const auto deadline = DeadlineIn(timeoutMs);
    while (Kept.size() < n && Clock::now() < deadline) {
        const int got = Receive();
        if (got < 0) break;
        if (got == 0) Idle();
    }
    const size_t take = std::min(n, Kept.size());
    std::string out = Kept.substr(0, take);
    Kept.erase(0, take);
    return out;
}

std::string TLoopbackClient::ReadUntil(const std::string& end, uint32_t timeoutMs) {
    const auto deadline = DeadlineIn(timeoutMs);
    size_t searchFrom = 0;
    for (;;) {
        const size_t at = Kept.find(end, searchFrom);
        if (at != std::string::npos) {
            std::string out = Kept.substr(0, at + end.size());
            Kept.erase(0, at + end.size());
            return out;
        }
        searchFrom = Kept.size() >= end.size() ? Kept.size() - end.size() + 1 : 0;
        if (Clock::now() >= deadline) break;
        const int got = Receive();
        if (got < 0) break;
        if (got == 0) Idle();
    }
    std::string out;
    out.swap(Kept);
    return out;
}

bool TLoopbackClient::ReadLine(std::string& line, uint32_t timeoutMs) {
    const std::string got = ReadUntil("\r\n", timeoutMs);
    if (got.size() < 2 || got.compare(got.size() - 2, 2, "\r\n") != 0) {
        Kept.insert(0, got);  // an unfinished line stays for the next read
        return false;
    }
    line = got.substr(0, got.size() - 2);
    return true;
}

bool TLoopbackClient::ReadUntilClosed(std::string& rest, uint32_t timeoutMs) {
    rest += Kept;
    Kept.clear();
    const auto deadline = DeadlineIn(timeoutMs);
    while (Clock::now() < deadline) {
        const int got = Receive();
        rest += Kept;
        Kept.clear();
        if (got < 0) return true;
        if (got == 0) Idle();
    }
    return false;
}

bool TLoopbackClient::WaitClosed(uint32_t timeoutMs) {
    std::string dropped;
    return ReadUntilClosed(dropped, timeoutMs);
}

uint64_t TLoopbackClient::SendUntilRefused(const std::string& block, uint64_t total, bool& refused,
                                           uint32_t timeoutMs) {
    refused = false;
    uint64_t sent = 0;
    size_t offset = 0;  // into block
    const auto deadline = DeadlineIn(timeoutMs);
    while (sent < total && Clock::now() < deadline) {
        const size_t want = std::min<uint64_t>(block.size() - offset, total - sent);
        const int n = plat::SendSocket(Socket, block.data() + offset, want);
        if (n > 0) {
            sent += static_cast<uint64_t>(n);
            offset = (offset + static_cast<size_t>(n)) % block.size();
            continue;
        }
        if (n < 0 && !IsNotYet(plat::LastSocketError())) {
            refused = true;
            break;
        }
        // The peer may have closed without a reset yet: an end of stream on
        // this side says so too.
        if (Receive() < 0) {
            refused = true;
            break;
        }
        Kept.clear();
        Idle();
    }
    return sent;
}

}  // namespace testutil
