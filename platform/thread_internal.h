// Internal to the platform layer: what a Thread shares between its creator,
// its own body and the threads that wait for it while servicing their queue.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/platform.h"

namespace plat {

namespace detail {
struct ThreadQueue;
// Wakes a queue that waits in WaitServicingSent for a thread's end.
void WakeEndWaiter(ThreadQueue& queue);
}  // namespace detail

struct Thread::State {
    std::mutex mutex;
    std::condition_variable cv;
    bool resumed = false;
    std::atomic<bool> ended{false};
    // Queues of threads waiting in WaitServicingSent, woken at the end.
    std::vector<std::shared_ptr<detail::ThreadQueue>> waiters;
};

}  // namespace plat
