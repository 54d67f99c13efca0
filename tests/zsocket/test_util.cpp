#include "tests/zsocket/test_util.h"

#include <algorithm>
#include <chrono>

namespace zstest {

LogCapture::LogCapture() {
    SetLogCapture([this](int, const std::string& text) {
        std::lock_guard<std::mutex> guard(lock_);
        lines_.push_back(text);
    });
}

LogCapture::~LogCapture() {
    SetLogCapture(nullptr);
}

std::vector<std::string> LogCapture::Lines() const {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
}

bool LogCapture::Contains(const std::string& line) const {
    return IndexOf(line) >= 0;
}

int LogCapture::IndexOf(const std::string& line) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = std::find(lines_.begin(), lines_.end(), line);
    return it == lines_.end() ? -1 : static_cast<int>(it - lines_.begin());
}

size_t LogCapture::Count(const std::string& line) const {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<size_t>(std::count(lines_.begin(), lines_.end(), line));
}

bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // A ticking timer wakes the loop so the deadline is seen even when no
    // other message comes.
    plat::Window ticker =
        plat::CreateWindow([](plat::Window, uint32_t, plat::WParam, plat::LParam) { return 0; });
    plat::SetTimer(ticker, 1, 50);
    bool result = done();
    while (!result && Clock::now() < deadline) {
        plat::Message msg;
        if (!plat::GetMessage(msg)) {
            break;
        }
        plat::DispatchMessage(msg);
        result = done();
    }
    plat::KillTimer(ticker, 1);
    plat::DestroyWindow(ticker);
    return result;
}

void PumpFor(int ms) {
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    PumpUntil([until] { return Clock::now() >= until; }, ms + 1000);
}

void TProbe::DoResolved() {
    ++Resolved;
    TZSocket::DoResolved();
    if (ConnectOnResolve) {
        Connect();
    }
}

void TProbe::Record() {
    OnFinish = [this](TZSocket*, uint8_t reason) {
        Events.push_back("finish:" + std::to_string(reason));
    };
    OnError = [this](TZSocket*, int32_t code) {
        Events.push_back("error:" + std::to_string(code));
    };
    OnConnect = [this](TZSocket*) { Events.push_back("connect"); };
}

bool LoopbackPair::Open() {
    listener = std::make_unique<TZSocket>();
    listener->OnAccept = [this](plat::SocketHandle h) {
        plat::SocketHandle accepted = plat::AcceptSocket(h);
        if (accepted == plat::kInvalidSocket) return;
        server = std::make_unique<TProbe>();
        server->AttachSocket(accepted);
    };
    listener->Listen(0);
    if (listener->Finished) return false;
    port = plat::LocalPort(listener->Handle);
    client = std::make_unique<TProbe>();
    client->Host = "127.0.0.1";
    client->RemotePort = port;
    client->ConnectOnResolve = true;
    client->Start();
    return PumpUntil([this] { return server && client->State == kStateConnected; });
}

std::string Payload(size_t size, uint32_t salt) {
    std::string data(size, '\0');
    uint32_t x = salt * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        data[i] = static_cast<char>(x >> 24);
    }
    return data;
}

}  // namespace zstest
