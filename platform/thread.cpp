// Threads created suspended, waits that keep answering sent messages, events.
#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

#include "platform/thread_internal.h"

namespace plat {

namespace {

// Ended threads wait a while for the next one to run instead of exiting: a
// service that makes a thread per connection then pays for creating and
// tearing down threads (their stacks, the system's bookkeeping) only when
// the number of connections grows, not for every connection.
constexpr size_t kMaxIdleRunners = 256;
constexpr auto kRunnerIdleTime = std::chrono::seconds(30);

struct TRunner {
    std::condition_variable cv;
    std::function<void()> job;  // under the pool's lock
};

struct TRunnerPool {
    std::mutex mutex;
    std::vector<TRunner*> idle;
};

TRunnerPool& Runners() {
    static TRunnerPool* pool = new TRunnerPool;  // outlives every thread
    return *pool;
}

void RunJobs(TRunner* runner, std::function<void()> job) {
    TRunnerPool& pool = Runners();
    bool lastIdle = false;
    for (;;) {
        job();
        job = nullptr;
        std::unique_lock lock(pool.mutex);
        if (pool.idle.size() >= kMaxIdleRunners) break;
        pool.idle.push_back(runner);
        const bool given =
            runner->cv.wait_for(lock, kRunnerIdleTime, [&] { return bool(runner->job); });
        if (!given) {
            std::erase(pool.idle, runner);
            lastIdle = pool.idle.empty();
            break;
        }
        job = std::move(runner->job);
        runner->job = nullptr;
    }
    delete runner;
    // The threads kept after a burst of connections have all ended: the
    // memory their sessions used is free in the allocator's per-thread
    // heaps, which would hold it for good. Once, by the last of them.
    if (lastIdle) ReleaseFreeMemory();
}

// Runs job on an idle runner, or on a new thread when none is idle.
void StartJob(std::function<void()> job) {
    TRunnerPool& pool = Runners();
    {
        std::lock_guard lock(pool.mutex);
        if (!pool.idle.empty()) {
            TRunner* runner = pool.idle.back();
            pool.idle.pop_back();
            runner->job = std::move(job);
            runner->cv.notify_one();
            return;
        }
    }
    auto* runner = new TRunner;
    try {
        std::thread(RunJobs, runner, std::move(job)).detach();
    } catch (...) {
        delete runner;
        throw;
    }
}

std::mutex createFaultMutex;
std::function<bool()> createFault;  // under createFaultMutex

bool CreateRefused() {
    std::lock_guard lock(createFaultMutex);
    return createFault && createFault();
}

}  // namespace

void SetThreadCreateFault(std::function<bool()> refuses) {
    std::lock_guard lock(createFaultMutex);
    createFault = std::move(refuses);
}

size_t IdleThreadCount() {
    TRunnerPool& pool = Runners();
    std::lock_guard lock(pool.mutex);
    return pool.idle.size();
}

Thread* Thread::Create(std::function<void()> body, std::function<void()> endHook, bool suspended,
                       bool freeWhenDone) {
    if (CreateRefused()) return nullptr;
    auto state = std::make_shared<State>();
    auto* thread = new Thread(state);
    state->resumed = !suspended;
    try {
        StartJob(
            [state, thread, freeWhenDone, body = std::move(body), endHook = std::move(endHook)] {
                {
                    std::unique_lock lock(state->mutex);
                    state->cv.wait(lock, [&] { return state->resumed; });
                }
                if (body) body();
                if (endHook) endHook();
                // Whatever the thread had of the queue goes now: a thread that
                // runs the next job starts with none.
                ReleaseThreadQueue();
                std::vector<std::shared_ptr<detail::ThreadQueue>> waiters;
                {
                    std::lock_guard lock(state->mutex);
                    state->ended = true;
                    waiters.swap(state->waiters);
                    state->cv.notify_all();
                }
                for (auto& q : waiters) detail::WakeEndWaiter(*q);
                if (freeWhenDone) delete thread;
            });
    } catch (const std::system_error&) {
        delete thread;
        return nullptr;
    }
    return thread;
}

Thread::~Thread() = default;

void Thread::Resume() {
    std::lock_guard lock(state_->mutex);
    state_->resumed = true;
    state_->cv.notify_all();
}

bool Thread::HasEnded() const {
    return state_->ended;
}

bool Thread::Wait(uint32_t timeoutMs) {
    std::unique_lock lock(state_->mutex);
    auto done = [&] { return state_->ended.load(); };
    if (timeoutMs == kInfinite) {
        state_->cv.wait(lock, done);
        return true;
    }
    return state_->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
}

struct ManualResetEvent::Impl {
    mutable std::mutex mutex;
    std::condition_variable cv;
    bool set = false;
};

ManualResetEvent::ManualResetEvent() : impl_(std::make_unique<Impl>()) {}
ManualResetEvent::~ManualResetEvent() = default;

void ManualResetEvent::Set() {
    std::lock_guard lock(impl_->mutex);
    impl_->set = true;
    impl_->cv.notify_all();
}

void ManualResetEvent::Reset() {
    std::lock_guard lock(impl_->mutex);
    impl_->set = false;
}

bool ManualResetEvent::IsSet() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->set;
}

bool ManualResetEvent::Wait(uint32_t timeoutMs) {
    std::unique_lock lock(impl_->mutex);
    auto ready = [&] { return impl_->set; };
    if (timeoutMs == kInfinite) {
        impl_->cv.wait(lock, ready);
        return true;
    }
    return impl_->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
}

}  // namespace plat
