// Internal to the platform layer: the per-thread queue that carries posted and
// sent messages, timers and socket readiness.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/platform.h"
#include "platform/system_internal.h"

namespace plat::detail {

using Clock = std::chrono::steady_clock;

struct SentRecord {
    Message msg;
    LResult answer = 0;
    bool done = false;
    // The sender's queue, woken when the answer is in.
    std::shared_ptr<struct ThreadQueue> sender;
};

struct TimerEntry {
    Window window;
    uintptr_t id;
    std::chrono::milliseconds period;
    Clock::time_point due;
};

// What the socket library keeps for one socket registered with AsyncSelect.
struct SocketReg {
    Window window = 0;
    uint32_t message = 0;
    uint32_t events = 0;
    bool readEnabled = false;
    bool writeEnabled = false;
    bool acceptEnabled = false;
    bool connectPending = false;
    bool connected = false;  // write events make sense
    bool closeSent = false;
    uint32_t armedMask = 0;  // what epoll currently watches (0 = not added)
};

struct ThreadQueue {
    ThreadQueue();
    ~ThreadQueue();

    // Shared with other threads, under mutex.
    std::mutex mutex;
    std::condition_variable cv;  // wakes senders and servicing waiters
    std::deque<Message> posted;
    std::deque<std::shared_ptr<SentRecord>> sent;
    bool alive = true;

    // Owning thread only.
    int epollFd = -1;
    int wakeFd = -1;
    int timerFd = -1;
    std::vector<TimerEntry> timers;
    std::unordered_map<int, SocketReg> sockets;

    void Wake();  // caller holds no lock
    // Sent messages are answered before anything else; returns true when any ran.
    bool ServiceSent();
    // Moves due timers and ready sockets into the posted queue; waits up to
    // timeoutMs (-1 = forever, 0 = poll) for something to happen.
    void Gather(int timeoutMs);
    void ArmTimerFd();
    // Makes the timer descriptor, for a queue that another loop waits on.
    void UseTimerFd();
    // The wait in Gather, shortened to the next due timer when there is no
    // timer descriptor.
    int WaitLimitMs(int timeoutMs) const;
    // Brings epoll's watch of fd in line with what is enabled; keepRead
    // leaves a read watch in place that would otherwise be dropped.
    void Rearm(int fd, SocketReg& reg, bool keepRead = false);
    void PostLocal(const Message& m);
};

// The calling thread's queue; made on first use when create is true.
std::shared_ptr<ThreadQueue> CurrentQueue(bool create = true);
// The queue that owns a window, or null.
std::shared_ptr<ThreadQueue> OwnerOf(Window window);

// Turns epoll readiness of a registered socket into notification messages.
void HandleSocketReady(ThreadQueue& q, int fd, uint32_t epollEvents);

// Called by the socket calls of socket.cpp on the owning thread.
void SocketRecvCalled(int fd);
void SocketSendBlocked(int fd);
void SocketAcceptCalled(int fd);
void SocketConnectStarted(int fd, bool completedAtOnce);
void SocketClosed(int fd);

}  // namespace plat::detail
