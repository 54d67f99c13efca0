// Thread message queues, windows, posted and sent messages, timers.
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "platform/posix/queue_internal.h"
#include "platform/system_internal.h"
#include "platform/thread_internal.h"

namespace plat {
namespace detail {

namespace {

struct WindowEntry {
    std::shared_ptr<ThreadQueue> owner;
    std::shared_ptr<WindowProc> proc;
};

struct WindowRegistry {
    std::mutex mutex;
    std::unordered_map<Window, WindowEntry> windows;
    Window next = 1;
};

WindowRegistry& Registry() {
    static WindowRegistry* registry = new WindowRegistry;  // outlives every thread
    return *registry;
}

// Hands out a shared reference, so a proc can finish running after its window has been destroyed.
// The lock is gone before the caller runs the proc, and a handler can therefore create or destroy
// windows itself.
std::shared_ptr<WindowProc> ProcOf(Window window) {
    auto& reg = Registry();
    std::lock_guard lock(reg.mutex);
    auto it = reg.windows.find(window);
    return it == reg.windows.end() ? nullptr : it->second.proc;
}

// Releases the thread's queue when the thread ends.
struct QueueHolder {
    std::shared_ptr<ThreadQueue> queue;
    ~QueueHolder() { Release(); }
    void Release();
};
thread_local QueueHolder tlsQueue;

}  // namespace

ThreadQueue::ThreadQueue() {
    epollFd = epoll_create1(EPOLL_CLOEXEC);
    wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wakeFd;
    epoll_ctl(epollFd, EPOLL_CTL_ADD, wakeFd, &ev);
    // No timer descriptor: the wait itself ends when the next timer is due.
    // Only a queue that another loop waits on needs one (UseTimerFd).
}

// Once made, the descriptor stays for the life of the queue, and WaitLimitMs no longer shortens
// waits because the descriptor ends them. Timers set earlier are armed at once.
void ThreadQueue::UseTimerFd() {
    if (timerFd >= 0) return;
    timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (timerFd < 0) return;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = timerFd;
    epoll_ctl(epollFd, EPOLL_CTL_ADD, timerFd, &ev);
    ArmTimerFd();
}

// With a timer due in 2.3 ms, 2300 + 999 = 3299 microseconds gives 3 ms: an endless wait (-1)
// becomes 3, a wait of 10 becomes 3 and one of 2 stays 2. An overdue timer gives 0.
int ThreadQueue::WaitLimitMs(int timeoutMs) const {
    if (timeoutMs == 0 || timerFd >= 0 || timers.empty()) return timeoutMs;
    auto earliest = timers.front().due;
    for (auto& t : timers) earliest = std::min(earliest, t.due);
    const auto now = Clock::now();
    int64_t ms = 0;
    if (earliest > now) {
        // Rounded up, so the wait never ends just before the timer is due.
        ms = std::chrono::duration_cast<std::chrono::milliseconds>(earliest - now +
                                                                   std::chrono::microseconds(999))
                 .count();
    }
    if (ms > INT32_MAX) ms = INT32_MAX;
    return timeoutMs < 0 ? int(ms) : std::min(timeoutMs, int(ms));
}

ThreadQueue::~ThreadQueue() {
    if (epollFd >= 0) close(epollFd);
    if (wakeFd >= 0) close(wakeFd);
    if (timerFd >= 0) close(timerFd);
}

// The owner may be asleep in epoll_wait, which the eventfd ends, or on cv in SendMessage or
// WaitServicingSent, which needs the notification. The eventfd keeps its count until Gather reads
// it, so a wake that comes before the wait begins is not lost.
void ThreadQueue::Wake() {
    uint64_t one = 1;
    ssize_t r;
    do {
        r = write(wakeFd, &one, sizeof one);
    } while (r < 0 && errno == EINTR);
    cv.notify_all();
}

void ThreadQueue::PostLocal(const Message& m) {
    std::lock_guard lock(mutex);
    posted.push_back(m);
}

// Takes one record at a time and runs the proc with no lock held, since the handler may post, send
// or end up back in here. A nested call simply goes on with the records still queued.
bool ThreadQueue::ServiceSent() {
    bool any = false;
    for (;;) {
        std::shared_ptr<SentRecord> rec;
        {
            std::lock_guard lock(mutex);
            if (sent.empty()) return any;
            rec = sent.front();
            sent.pop_front();
        }
        any = true;
        LResult answer = 0;
        // Answer and flag are written under the sender's mutex because SendMessage tests done
        // under that same mutex; otherwise the notification could fall between its test and its
        // sleep.
        auto finish = [&rec](LResult value) {
            auto sender = rec->sender;
            std::lock_guard lock(sender->mutex);
            rec->answer = value;
            rec->done = true;
            sender->cv.notify_all();
        };
        try {
            // A window destroyed after the message was queued has no proc any more, and the sender
            // gets 0.
            if (auto proc = ProcOf(rec->msg.window))
                answer =
                    (*proc)(rec->msg.window, rec->msg.message, rec->msg.wParam, rec->msg.lParam);
        } catch (...) {
            // The record is already off the queue, so the sender would wait forever if the
            // exception left before this.
            finish(0);
            throw;
        }
        finish(answer);
    }
}

void ThreadQueue::ArmTimerFd() {
    if (timerFd < 0) return;
    itimerspec when{};
    if (!timers.empty()) {
        auto earliest = timers.front().due;
        for (auto& t : timers) earliest = std::min(earliest, t.due);
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(earliest.time_since_epoch())
                      .count();
        // An all-zero time would disarm the descriptor instead of firing it; 1 ns is long past and
        // so due at once.
        if (ns <= 0) ns = 1;
        when.it_value.tv_sec = ns / 1000000000;
        when.it_value.tv_nsec = ns % 1000000000;
    }
    // steady_clock is CLOCK_MONOTONIC on Linux, so the due time is absolute.
    timerfd_settime(timerFd, TFD_TIMER_ABSTIME, &when, nullptr);
}

void ThreadQueue::Gather(int timeoutMs) {
    epoll_event events[64];
    int n;
    do {
        // The limit is worked out again after an interruption, so a timer that came due meanwhile
        // is not overslept.
        n = epoll_wait(epollFd, events, 64, WaitLimitMs(timeoutMs));
    } while (n < 0 && errno == EINTR);
    for (int i = 0; i < n; ++i) {
        int fd = events[i].data.fd;
        if (fd == wakeFd) {
            uint64_t v;
            // Reading resets the counter; left unread, it would make later waits return at once.
            while (read(wakeFd, &v, sizeof v) > 0) {
            }
            continue;
        }
        if (fd == timerFd) {
            uint64_t v;
            while (read(timerFd, &v, sizeof v) > 0) {
            }
            continue;
        }
        HandleSocketReady(*this, fd, events[i].events);
    }
    // Timers: one message per due timer; the next tick counts from now, so a
    // late tick is not piled up.
    if (!timers.empty()) {
        auto now = Clock::now();
        bool fired = false;
        for (auto& t : timers) {
            if (t.due <= now) {
                PostLocal(Message{t.window, kMsgTimer, t.id, 0});
                // With a period of 100 ms, a timer due at 1000 and seen at 1250 posts one message
                // and is next due at 1350.
                t.due = now + t.period;
                fired = true;
            }
        }
        if (fired) ArmTimerFd();
    }
}

void QueueHolder::Release() {
    if (!queue) return;
    auto q = queue;
    // Windows of this thread go away; posts and sends to them now fail.
    {
        // The windows go first: once they are out of the registry no new sender can find this
        // queue, and those that found it earlier are stopped by alive.
        auto& reg = Registry();
        std::lock_guard lock(reg.mutex);
        for (auto it = reg.windows.begin(); it != reg.windows.end();) {
            if (it->second.owner == q)
                it = reg.windows.erase(it);
            else
                ++it;
        }
    }
    std::deque<std::shared_ptr<SentRecord>> blocked;
    {
        std::lock_guard lock(q->mutex);
        // Cleared under the same lock as the swap: a sender that queued its record before this
        // finds it answered below, and one that comes later sees alive false and does not queue.
        q->alive = false;
        blocked.swap(q->sent);
        q->posted.clear();
    }
    for (auto& rec : blocked) {
        std::lock_guard lock(rec->sender->mutex);
        rec->answer = 0;
        rec->done = true;
        rec->sender->cv.notify_all();
    }
    queue.reset();
}

// With create false, calls such as KillTimer learn that the thread has no queue without making
// one. After ReleaseThreadQueue, the next creating call starts a new queue that owns none of the
// old windows.
std::shared_ptr<ThreadQueue> CurrentQueue(bool create) {
    if (!tlsQueue.queue && create) tlsQueue.queue = std::make_shared<ThreadQueue>();
    return tlsQueue.queue;
}

std::shared_ptr<ThreadQueue> OwnerOf(Window window) {
    auto& reg = Registry();
    std::lock_guard lock(reg.mutex);
    auto it = reg.windows.find(window);
    return it == reg.windows.end() ? nullptr : it->second.owner;
}

}  // namespace detail

using namespace detail;

Window CreateWindow(WindowProc proc) {
    auto q = CurrentQueue();
    if (!q || q->epollFd < 0 || q->wakeFd < 0) return 0;
    auto& reg = Registry();
    std::lock_guard lock(reg.mutex);
    Window w = reg.next++;
    reg.windows.emplace(w, WindowEntry{q, std::make_shared<WindowProc>(std::move(proc))});
    return w;
}

bool DestroyWindow(Window window) {
    auto q = CurrentQueue(false);
    if (!q) return false;
    {
        auto& reg = Registry();
        std::lock_guard lock(reg.mutex);
        auto it = reg.windows.find(window);
        // Only the owning thread gets past here, which is why timers and sockets can be changed
        // below without a lock.
        if (it == reg.windows.end() || it->second.owner != q) return false;
        reg.windows.erase(it);
    }
    {
        std::lock_guard lock(q->mutex);
        // Sent messages stay queued; ServiceSent answers them with 0 because their proc is gone.
        std::erase_if(q->posted, [window](const Message& m) { return m.window == window; });
    }
    std::erase_if(q->timers, [window](const TimerEntry& t) { return t.window == window; });
    for (auto it = q->sockets.begin(); it != q->sockets.end();) {
        if (it->second.window == window) {
            // This ends the watch only and leaves the socket open. If epoll was not watching it,
            // the call fails without harm.
            epoll_ctl(q->epollFd, EPOLL_CTL_DEL, it->first, nullptr);
            it = q->sockets.erase(it);
        } else {
            ++it;
        }
    }
    return true;
}

bool IsWindow(Window window) {
    return OwnerOf(window) != nullptr;
}

bool PostMessage(Window window, uint32_t message, WParam wParam, LParam lParam) {
    auto q = OwnerOf(window);
    if (!q) return false;
    {
        std::lock_guard lock(q->mutex);
        // The owner may have ended between OwnerOf and this lock, and a message queued now would
        // never be read.
        if (!q->alive) return false;
        q->posted.push_back(Message{window, message, wParam, lParam});
    }
    q->Wake();
    return true;
}

// Gives 0 when the window does not exist or its thread has ended, but also when the proc itself
// returned 0; the caller cannot tell these apart.
LResult SendMessage(Window window, uint32_t message, WParam wParam, LParam lParam) {
    auto target = OwnerOf(window);
    if (!target) return 0;
    // Made even for a thread without windows, since the answer is signalled through this queue's
    // mutex and cv.
    auto self = CurrentQueue();
    if (target == self) {
        auto proc = ProcOf(window);
        return proc ? (*proc)(window, message, wParam, lParam) : 0;
    }
    auto rec = std::make_shared<SentRecord>();
    rec->msg = Message{window, message, wParam, lParam};
    rec->sender = self;
    {
        std::lock_guard lock(target->mutex);
        if (!target->alive) return 0;
        target->sent.push_back(rec);
    }
    target->Wake();
    // While waiting, answer what others send to this thread, so two threads
    // sending to each other never deadlock.
    for (;;) {
        {
            std::unique_lock lock(self->mutex);
            self->cv.wait(lock, [&] { return rec->done || !self->sent.empty(); });
            if (rec->done) return rec->answer;
        }
        self->ServiceSent();
    }
}

// Sleeps only if both queues are still empty after the polling Gather. A message that arrives
// after that look leaves its signal in wakeFd, so the endless Gather returns at once.
bool GetMessage(Message& msg) {
    auto q = CurrentQueue();
    for (;;) {
        q->ServiceSent();
        {
            std::lock_guard lock(q->mutex);
            if (!q->posted.empty()) {
                msg = q->posted.front();
                q->posted.pop_front();
                return msg.message != kMsgQuit;
            }
        }
        q->Gather(0);
        bool empty;
        {
            std::lock_guard lock(q->mutex);
            empty = q->posted.empty() && q->sent.empty();
        }
        if (empty) q->Gather(-1);
    }
}

LResult DispatchMessage(const Message& msg) {
    auto proc = ProcOf(msg.window);
    return proc ? (*proc)(msg.window, msg.message, msg.wParam, msg.lParam) : 0;
}

void RunMessageLoop() {
    Message msg;
    while (GetMessage(msg)) DispatchMessage(msg);
}

bool PumpPendingMessages() {
    auto q = CurrentQueue();
    q->ServiceSent();
    q->Gather(0);
    // Gather took the wake-up signal: a message sent after the look above
    // came with a signal that is gone now, and a caller that next waits on
    // QueueWaitDescriptor would sleep with its sender blocked. Look again.
    q->ServiceSent();
    // Only what is queued now; what the handlers post waits for the next turn.
    size_t count;
    {
        std::lock_guard lock(q->mutex);
        count = q->posted.size();
    }
    for (size_t i = 0; i < count; ++i) {
        Message msg;
        {
            std::lock_guard lock(q->mutex);
            // Handlers may have removed messages meanwhile, through DestroyWindow, KillTimer or a
            // nested loop, so count is only an upper limit.
            if (q->posted.empty()) break;
            msg = q->posted.front();
            q->posted.pop_front();
        }
        if (msg.message == kMsgQuit) return false;
        DispatchMessage(msg);
        q->ServiceSent();
    }
    return true;
}

int QueueWaitDescriptor() {
    auto q = CurrentQueue();
    // The other loop sees the queue's timers only through a descriptor.
    q->UseTimerFd();
    // An epoll descriptor polls as readable while something it watches is ready, so the other loop
    // can wait on this one descriptor and then call PumpPendingMessages.
    return q->epollFd;
}

bool WaitForQueueWork(uint32_t timeoutMs) {
    pollfd fd{QueueWaitDescriptor(), POLLIN, 0};
    const int waitMs = timeoutMs == kInfinite ? -1 : int(std::min<uint32_t>(timeoutMs, INT_MAX));
    int rc;
    do {
        rc = ::poll(&fd, 1, waitMs);
    } while (rc < 0 && errno == EINTR);
    return rc > 0;
}

void ReleaseThreadQueue() {
    tlsQueue.Release();
}

bool SetTimer(Window window, uintptr_t id, uint32_t periodMs) {
    auto q = CurrentQueue(false);
    if (!q || OwnerOf(window) != q || periodMs == 0) return false;
    auto period = std::chrono::milliseconds(periodMs);
    auto due = Clock::now() + period;
    bool found = false;
    // Setting a timer that already exists restarts it with the new period instead of adding a
    // second one.
    for (auto& t : q->timers) {
        if (t.window == window && t.id == id) {
            t.period = period;
            t.due = due;
            found = true;
        }
    }
    if (!found) q->timers.push_back(TimerEntry{window, id, period, due});
    q->ArmTimerFd();
    return true;
}

bool KillTimer(Window window, uintptr_t id) {
    auto q = CurrentQueue(false);
    if (!q) return false;
    auto n = std::erase_if(q->timers,
                           [&](const TimerEntry& t) { return t.window == window && t.id == id; });
    {
        std::lock_guard lock(q->mutex);
        // Ticks already posted go too; otherwise the handler could still get one for a timer it
        // has just stopped.
        std::erase_if(q->posted, [&](const Message& m) {
            return m.window == window && m.message == kMsgTimer && m.wParam == id;
        });
    }
    q->ArmTimerFd();
    return n > 0;
}

// Matches on window, message and wParam but not lParam, so one call can remove several messages.
// Sent messages are left alone.
void detail::TakeBackPosted(Window window, uint32_t message, WParam wParam) {
    auto q = OwnerOf(window);
    if (!q) return;
    std::lock_guard lock(q->mutex);
    std::erase_if(q->posted, [&](const Message& m) {
        return m.window == window && m.message == message && m.wParam == wParam;
    });
}

// The flag ended is not guarded by this mutex. Taking it here keeps the notification from falling
// between a waiter's test of ended and its sleep in WaitServicingSent.
void detail::WakeEndWaiter(ThreadQueue& q) {
    std::lock_guard lock(q.mutex);
    q.cv.notify_all();
}

// Keeps answering sent messages while it waits, so a thread that sends to this one on its way out
// is not left blocked. Posted messages stay queued.
bool Thread::WaitServicingSent(uint32_t timeoutMs) {
    auto q = detail::CurrentQueue();
    auto state = state_;  // the thread may free this object at its end
    {
        std::lock_guard lock(state->mutex);
        if (state->ended) return true;
        state->waiters.push_back(q);
    }
    auto deadline = detail::Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        {
            std::unique_lock lock(q->mutex);
            auto ready = [&] { return state->ended.load() || !q->sent.empty(); };
            if (timeoutMs == kInfinite)
                q->cv.wait(lock, ready);
            else if (!q->cv.wait_until(lock, deadline, ready))
                break;
            if (state->ended) return true;
        }
        q->ServiceSent();
    }
    std::lock_guard lock(state->mutex);
    std::erase(state->waiters, q);
    // Read once more, so an end that coincides with the timeout still counts.
    return state->ended;
}

}  // namespace plat
