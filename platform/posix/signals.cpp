#include "platform/signals.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/platform.h"

namespace plat {

int BlockTerminationSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return -1;
    return ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
}

int TakeTerminationSignal(int fd) {
    signalfd_siginfo info{};
    const ssize_t n = ::read(fd, &info, sizeof info);
    return n == ssize_t(sizeof info) ? int(info.ssi_signo) : 0;
}

ServeResult ServeQueueUntil(int fd, uint32_t timeoutMs, const std::function<bool()>& done) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const int queueFd = QueueWaitDescriptor();
    for (;;) {
        PumpPendingMessages();
        if (done && done()) return ServeResult::Done;
        int waitMs = -1;
        if (timeoutMs != kInfinite) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return ServeResult::TimedOut;
            waitMs = int(left.count());
        }
        pollfd fds[2] = {{queueFd, POLLIN, 0}, {fd, POLLIN, 0}};
        const int rc = ::poll(fds, fd >= 0 ? 2 : 1, waitMs);
        if (rc < 0 && errno != EINTR) return ServeResult::TimedOut;
        if (fd >= 0 && (fds[1].revents & POLLIN) != 0) return ServeResult::Readable;
    }
}

}  // namespace plat
