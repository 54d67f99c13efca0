// The writer's wait for room in the socket: WSAPoll, looking for Stop now and
// then (a WinSock socket has no companion to wake a poll with).
#include "platform/socket_writer.h"

#include "platform/win32/windows_api.h"

namespace plat {

namespace {

constexpr int kStopCheckMs = 50;

}  // namespace

void SocketWriter::OpenWake() {}

void SocketWriter::Wake() {}

void SocketWriter::CloseWakeFd() {}

bool SocketWriter::SendWhole(const std::string& text) {
    const SOCKET s = static_cast<SOCKET>(static_cast<uint32_t>(Socket_));
    size_t sent = 0;
    while (sent < text.size()) {
        if (Stopped_.load(std::memory_order_acquire)) return false;
        const int part = int(std::min<size_t>(text.size() - sent, 1u << 30));
        const int n = ::send(s, text.data() + sent, part, 0);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        const int error = n == 0 ? WSAECONNRESET : WSAGetLastError();
        if (error == WSAEWOULDBLOCK) {
            WSAPOLLFD fd{s, POLLWRNORM, 0};
            if (WSAPoll(&fd, 1, kStopCheckMs) == SOCKET_ERROR) Sleep(kStopCheckMs);
            continue;
        }
        Error_.store(error, std::memory_order_release);
        return false;
    }
    return true;
}

}  // namespace plat
