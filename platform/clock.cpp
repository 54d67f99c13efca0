// Ticks: the system's monotonic clock, or the clock a test put in its place.
#include <atomic>
#include <mutex>

#include "platform/platform.h"
#include "platform/system_internal.h"

namespace plat {
namespace {

std::mutex tickMutex;
std::function<uint32_t()> tickSource;  // under tickMutex
std::atomic<bool> tickInjected{false};

}  // namespace

uint32_t TickCount() {
    if (tickInjected.load(std::memory_order_acquire)) {
        std::lock_guard lock(tickMutex);
        if (tickSource) return tickSource();
    }
    return detail::SystemTickCount();
}

void SetTickSource(std::function<uint32_t()> source) {
    std::lock_guard lock(tickMutex);
    tickSource = std::move(source);
    tickInjected.store(static_cast<bool>(tickSource), std::memory_order_release);
}

}  // namespace plat
