// The writer thread's queue, its start and end; the wait for room in the
// socket is the system's own (posix/ or win32/).
#include "platform/socket_writer.h"

#include <chrono>

#include "platform/buffer_pool.h"

namespace plat {

SocketWriter::SocketWriter(SocketHandle socket, std::function<void()> report, uint32_t idleEndMs)
    : Socket_(socket), Report_(std::move(report)), IdleEndMs_(idleEndMs) {}

SocketWriter::~SocketWriter() {
    Stop();
}

bool SocketWriter::Push(std::string& text) {
    if (text.empty()) return true;
    const size_t size = text.size();
    std::unique_lock<std::mutex> lock(Mutex_);
    if (Stopping_) return true;  // dropped, as Stop drops what is queued
    if (Running_) {
        Queue_.push_back(std::move(text));
        Pending_.fetch_add(size, std::memory_order_acq_rel);
        lock.unlock();
        Queued_.notify_one();
        return true;
    }
    // The last thread has ended (or there was none yet): the queue is empty.
    lock.unlock();
    Join();
    lock.lock();
    Queue_.push_back(std::move(text));
    Pending_.fetch_add(size, std::memory_order_acq_rel);
    Running_ = true;
    // The wake-up lives as long as the thread: a session holds it only while
    // it relays.
    OpenWake();
    lock.unlock();
    Thread_ = Thread::Create([this] { Run(); }, nullptr, false, false);
    if (Thread_ != nullptr) {
        ++ThreadsStarted_;
        return true;
    }
    lock.lock();
    text = std::move(Queue_.back());
    Queue_.pop_back();
    Pending_.fetch_sub(size, std::memory_order_acq_rel);
    Running_ = false;
    CloseWakeFd();
    return false;
}

void SocketWriter::Stop() {
    {
        std::lock_guard<std::mutex> lock(Mutex_);
        Stopping_ = true;
        Stopped_.store(true, std::memory_order_release);
        Wake();
    }
    Queued_.notify_one();
    Join();
}

void SocketWriter::Join() {
    if (Thread_ != nullptr) {
        Thread_->Wait(kInfinite);
        delete Thread_;
        Thread_ = nullptr;
    }
    CloseWakeFd();
}

void SocketWriter::Report() {
    if (Report_ && !ReportOutstanding_.exchange(true, std::memory_order_acq_rel)) Report_();
}

void SocketWriter::Run() {
    for (;;) {
        std::string text;
        {
            std::unique_lock<std::mutex> lock(Mutex_);
            const bool woken = Queued_.wait_for(lock, std::chrono::milliseconds(IdleEndMs_),
                                                [this] { return Stopping_ || !Queue_.empty(); });
            if (Stopping_ || !woken) {
                Running_ = false;
                if (!Stopping_) CloseWakeFd();  // an idle session holds none
                return;
            }
            text = std::move(Queue_.front());
            Queue_.pop_front();
        }
        if (!SendWhole(text)) {
            if (Error() != 0) Report();
            return;  // stopped, or nothing more can be sent
        }
        Pending_.fetch_sub(text.size(), std::memory_order_acq_rel);
        Report();
        KeepPooledBuffer(std::move(text));
    }
}

}  // namespace plat
