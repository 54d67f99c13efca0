#include "platform/socket_writer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/buffer_pool.h"

namespace plat {

namespace {

// Without a wake-up descriptor (none was left) a wait for room looks for
// Stop this often.
constexpr int kStopCheckMs = 50;

}  // namespace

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
    // The wake-up descriptor lives as long as the thread: a session holds it
    // only while it relays.
    WakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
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
        if (WakeFd_ >= 0) {
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(WakeFd_, &one, sizeof one);
        }
    }
    Queued_.notify_one();
    Join();
}

void SocketWriter::CloseWakeFd() {
    if (WakeFd_ >= 0) ::close(WakeFd_);
    WakeFd_ = -1;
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
