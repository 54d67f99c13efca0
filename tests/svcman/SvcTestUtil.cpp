#include "SvcTestUtil.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <thread>

#include "POP3SO/MainWindow.h"
#include "SvcMan2/SvcMan2.h"
#include "ZSocket/ZSocket.h"

namespace svctest {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

bool WaitUntil(const std::function<bool()>& done, uint32_t timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (Clock::now() >= deadline) return done();
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// ---------------------------------------------------------------------------

TLogCapture::TLogCapture() {
    SetLogCapture([this](int level, const std::string& text) {
        std::lock_guard<std::mutex> lock(lock_);
        lines_.push_back({level, text});
    });
}

TLogCapture::~TLogCapture() {
    SetLogCapture(nullptr);
}

std::vector<TLogLine> TLogCapture::Lines() const {
    std::lock_guard<std::mutex> lock(lock_);
    return lines_;
}

std::vector<TLogLine> TLogCapture::Ending(const std::string& suffix) const {
    std::vector<TLogLine> out;
    for (const TLogLine& line : Lines()) {
        if (line.Text.size() >= suffix.size() &&
            line.Text.compare(line.Text.size() - suffix.size(), suffix.size(), suffix) == 0)
            out.push_back(line);
    }
    return out;
}

bool TLogCapture::Has(const std::string& text) const {
    for (const TLogLine& line : Lines())
        if (line.Text == text) return true;
    return false;
}

std::string PrefixOf(const std::string& line) {
    if (line.rfind("Thread ", 0) != 0) return std::string();
    const size_t colon = line.find(": ");
    return colon == std::string::npos ? std::string() : line.substr(0, colon + 2);
}

// ---------------------------------------------------------------------------

struct TMainWindowThread::TState {
    std::mutex lock;
    std::condition_variable ready;
    plat::Window window = 0;
    bool made = false;
    std::map<uint32_t, std::vector<std::string>> messages;
    plat::Thread* thread = nullptr;
};

TMainWindowThread::TMainWindowThread() : state_(new TState) {
    TState* state = state_;
    state->thread = plat::Thread::Create(
        [state] {
            const plat::Window window = plat::CreateWindow(
                [state](plat::Window, uint32_t msg, plat::WParam, plat::LParam lParam) {
                    std::string text;
                    if ((msg == kMsgSessionAdded || msg == kMsgSessionStatus) && lParam != 0)
                        text = reinterpret_cast<const char*>(lParam);
                    std::lock_guard<std::mutex> lock(state->lock);
                    state->messages[msg].push_back(text);
                    return plat::LResult(0);
                });
            {
                std::lock_guard<std::mutex> lock(state->lock);
                state->window = window;
                state->made = true;
            }
            state->ready.notify_all();
            plat::RunMessageLoop();
            plat::DestroyWindow(window);
        },
        nullptr, false, false);
    std::unique_lock<std::mutex> lock(state->lock);
    state->ready.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                          [state] { return state->made; });
    MainWindow.store(state->window);
}

TMainWindowThread::~TMainWindowThread() {
    MainWindow.store(0);
    plat::PostMessage(state_->window, plat::kMsgQuit, 0, 0);
    if (state_->thread != nullptr) {
        state_->thread->Wait(kWaitMs);
        delete state_->thread;
    }
    delete state_;
}

int TMainWindowThread::Count(uint32_t message) const {
    std::lock_guard<std::mutex> lock(state_->lock);
    auto it = state_->messages.find(message);
    return it == state_->messages.end() ? 0 : int(it->second.size());
}

std::vector<std::string> TMainWindowThread::Texts(uint32_t message) const {
    std::lock_guard<std::mutex> lock(state_->lock);
    auto it = state_->messages.find(message);
    return it == state_->messages.end() ? std::vector<std::string>() : it->second;
}

// ---------------------------------------------------------------------------

TClient::~TClient() {
    Close();
}

void TClient::Close() {
    if (handle_ != plat::kInvalidSocket) plat::CloseSocketHandle(handle_);
    handle_ = plat::kInvalidSocket;
    pending_.clear();
}

bool TClient::Connect(uint16_t port, uint32_t /*timeoutMs*/, const char* address) {
    Close();
    handle_ = plat::OpenTcpSocket();
    if (handle_ == plat::kInvalidSocket) return false;
    // A loopback connection is made at once or shortly; its outcome shows in
    // the first read.
    if (!plat::ConnectSocket(handle_, plat::ParseIPv4(address), plat::HostToNet16(port)) &&
        plat::LastSocketError() != plat::kErrWouldBlock)
        return false;
    return true;
}

bool TClient::ReadLine(std::string& line, uint32_t timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const size_t end = pending_.find("\r\n");
        if (end != std::string::npos) {
            line = pending_.substr(0, end);
            pending_.erase(0, end + 2);
            return true;
        }
        if (handle_ == plat::kInvalidSocket) return false;
        char buf[4096];
        const int n = plat::RecvSocket(handle_, buf, sizeof buf);
        if (n > 0) {
            pending_.append(buf, size_t(n));
            continue;
        }
        if (n == 0) return false;
        const int error = plat::LastSocketError();
        if (error != plat::kErrWouldBlock && error != plat::kErrNotConn) return false;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
}

bool TClient::Send(const std::string& text) {
    size_t sent = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    while (sent < text.size()) {
        const int n = plat::SendSocket(handle_, text.data() + sent, text.size() - sent);
        if (n > 0) {
            sent += size_t(n);
            continue;
        }
        const int error = plat::LastSocketError();
        if ((error != plat::kErrWouldBlock && error != plat::kErrNotConn) ||
            Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

bool TClient::WaitClosed(uint32_t timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        char buf[4096];
        const int n = plat::RecvSocket(handle_, buf, sizeof buf);
        if (n == 0) return true;
        if (n < 0) {
            const int error = plat::LastSocketError();
            if (error != plat::kErrWouldBlock && error != plat::kErrNotConn) return true;
        }
        if (Clock::now() >= deadline) return false;
        if (n < 0) std::this_thread::sleep_for(1ms);
    }
}

uint16_t UnusedPort() {
    const plat::SocketHandle s = plat::OpenTcpSocket();
    plat::BindSocket(s, plat::ParseIPv4("127.0.0.1"), 0);
    const uint16_t port = plat::LocalPort(s);
    plat::CloseSocketHandle(s);
    return port;
}

}  // namespace svctest
