// The writer's wait for room in the socket: poll, woken by an eventfd.
#include "platform/socket_writer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace plat {

namespace {

// Without a wake-up descriptor (none was left) a wait for room looks for
// Stop this often.
constexpr int kStopCheckMs = 50;

}  // namespace

void SocketWriter::OpenWake() {
    WakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

void SocketWriter::Wake() {
    if (WakeFd_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(WakeFd_, &one, sizeof one);
    }
}

void SocketWriter::CloseWakeFd() {
    if (WakeFd_ >= 0) ::close(WakeFd_);
    WakeFd_ = -1;
}

bool SocketWriter::SendWhole(const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        if (Stopped_.load(std::memory_order_acquire)) return false;
        const ssize_t n = ::send(Socket_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Room in the socket, or Stop.
            pollfd fds[2] = {{Socket_, POLLOUT, 0}, {WakeFd_, POLLIN, 0}};
            const bool canWake = WakeFd_ >= 0;
            if (::poll(fds, canWake ? 2 : 1, canWake ? -1 : kStopCheckMs) < 0 && errno != EINTR) {
                // The wait itself failed (no memory, descriptors over the
                // limit): wait a moment instead; the send tells whether the
                // connection still works.
                std::this_thread::sleep_for(std::chrono::milliseconds(kStopCheckMs));
            }
            continue;
        }
        Error_.store(MapErrno(n < 0 ? errno : EPIPE), std::memory_order_release);
        return false;
    }
    return true;
}

}  // namespace plat
