// The system clock, thread ids, local time text, executable path, random bytes, process
// set-up, free memory given back.
#include <malloc.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <mutex>

#include "platform/platform.h"
#include "platform/system_internal.h"

namespace plat {

uint32_t detail::SystemTickCount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms =
        static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

uint32_t CurrentThreadId() {
    static thread_local uint32_t id = static_cast<uint32_t>(syscall(SYS_gettid));
    return id;
}

std::string LocalDateTimeText() {
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char buf[64];
    size_t n = strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(buf, n);
}

std::string ExecutablePath() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "";
    return std::string(buf, static_cast<size_t>(n));
}

void RandomBytes(void* buf, size_t len) {
    auto* p = static_cast<uint8_t*>(buf);
    while (len > 0) {
        ssize_t n = getrandom(p, len, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // No kernel randomness: fall back to the clock, never leave it unfilled.
            for (size_t i = 0; i < len; ++i)
                p[i] = static_cast<uint8_t>(TickCount() * 2654435761u >> (i % 24));
            return;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
}

bool ReleaseFreeMemory() {
    // Every arena, the ones of ended threads too: their free pages go back
    // to the system while the arenas stay for the next threads.
    return malloc_trim(0) == 1;
}

namespace {

constexpr int kAllocatorHeaps = 1;
std::mutex limitsLock;
OpenFileLimits preparedLimits;

}  // namespace

uint64_t PrepareProcess() {
    signal(SIGPIPE, SIG_IGN);
    // A thread per connection would otherwise spread the allocator over as
    // many heaps as eight per processor, and the free top of each heap but
    // the first stays in memory after its threads have ended, which no trim
    // gives back. Threads mostly allocate from caches of their own, so one
    // heap serves them all.
    mallopt(M_ARENA_MAX, kAllocatorHeaps);
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0) {
        const uint64_t before = lim.rlim_cur;
        if (lim.rlim_cur < lim.rlim_max) {
            rlimit raised = lim;
            raised.rlim_cur = lim.rlim_max;
            if (setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
        }
        std::lock_guard lock(limitsLock);
        preparedLimits = OpenFileLimits{before, uint64_t(lim.rlim_cur), uint64_t(lim.rlim_max)};
        return lim.rlim_cur;
    }
    return 0;
}

OpenFileLimits PreparedOpenFileLimits() {
    std::lock_guard lock(limitsLock);
    return preparedLimits;
}

}  // namespace plat
