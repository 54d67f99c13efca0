// A thread of its own that sends texts on a connected stream socket, in
// order, while the thread that owns the socket goes on with the rest of its
// work: a long relay then copies into the network on one core while the
// next piece is read on another.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "platform/platform.h"

namespace plat {

class SocketWriter {
  public:
    // `report` runs on the writer's thread when a text has gone out whole or
    // sending has ended on an error, unless an earlier report is still
    // untaken (see TakeReport); it should only post a message. The socket
    // must stay open until Stop has returned. A thread with nothing to send
    // for idleEndMs ends; the next Push starts another.
    static constexpr uint32_t kIdleEndMs = 2000;
    SocketWriter(SocketHandle socket, std::function<void()> report,
                 uint32_t idleEndMs = kIdleEndMs);
    ~SocketWriter();
    SocketWriter(const SocketWriter&) = delete;
    SocketWriter& operator=(const SocketWriter&) = delete;

    // Queues text behind what was pushed before and takes it. False, with
    // text left as it was, when no thread can be had for it; nothing pushed
    // before is pending then.
    bool Push(std::string& text);
    // Bytes pushed and not yet taken by the network.
    size_t PendingBytes() const { return Pending_.load(std::memory_order_acquire); }
    // 0 while sending goes well; else the socket error (as LastSocketError
    // gives it) after which nothing more is sent.
    int Error() const { return Error_.load(std::memory_order_acquire); }
    // The owner takes the report it was told of: what happens from now on is
    // reported again. Call it before looking at PendingBytes and Error.
    void TakeReport() { ReportOutstanding_.store(false, std::memory_order_release); }
    // Ends the thread; what is still queued is dropped. Returns at once even
    // while the peer takes nothing.
    void Stop();
    // Threads started so far (the tests see an idle thread end).
    uint32_t ThreadsStarted() const { return ThreadsStarted_; }

  private:
    void Run();
    // Sends text whole; false on an error or when stopped.
    bool SendWhole(const std::string& text);
    void Report();
    // Waits for the thread's end (when there is one) and closes WakeFd_.
    void Join();
    // The wake-up that ends a wait for room: made with the thread, set by
    // Stop, closed when the thread is gone.
    void OpenWake();
    void Wake();         // under Mutex_
    void CloseWakeFd();  // under Mutex_, or with no thread running

    const SocketHandle Socket_;
    const std::function<void()> Report_;
    const uint32_t IdleEndMs_;
    // Written by Stop to end a wait for room in the socket; open while a
    // thread runs (none when no descriptor was left: the wait then looks
    // for Stop now and then).
    int WakeFd_ = -1;
    std::mutex Mutex_;
    std::condition_variable Queued_;
    std::deque<std::string> Queue_;
    bool Stopping_ = false;
    bool Running_ = false;  // a thread takes the queue (it ends when idle)
    Thread* Thread_ = nullptr;
    uint32_t ThreadsStarted_ = 0;
    std::atomic<size_t> Pending_{0};
    std::atomic<int> Error_{0};
    std::atomic<bool> Stopped_{false};
    std::atomic<bool> ReportOutstanding_{false};
};

}  // namespace plat
