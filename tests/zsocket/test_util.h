// Helpers for the socket tests: a log capture, a bounded message pump, a
// probe socket that records what happens to it, and a loopback pair.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ZSocket/ZSocket.h"

namespace zstest {

// Collects the log lines while it lives.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    std::vector<std::string> Lines() const;
    bool Contains(const std::string& line) const;
    // Index of the first line equal to `line`, or -1.
    int IndexOf(const std::string& line) const;
    size_t Count(const std::string& line) const;

  private:
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
};

// Runs the calling thread's message loop until `done` holds or `timeoutMs`
// has passed (the watchdog). Returns done().
bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 10000);
// Runs the loop for a while, for checks that something does not happen.
void PumpFor(int ms);

// A socket that records its calls; it connects as soon as it is resolved
// when ConnectOnResolve is set, as the HTTP client does.
class TProbe : public TZSocket {
  public:
    explicit TProbe(bool* destroyed = nullptr) : destroyed_(destroyed) {}
    ~TProbe() override {
        if (destroyed_ != nullptr) *destroyed_ = true;
    }
    const char* ClassName() const override { return "TProbe"; }
    void DoResolved() override;

    bool ConnectOnResolve = false;
    int Resolved = 0;
    std::vector<std::string> Events;  // "finish:3", "error:10054", ...
    void Record();                    // sets OnFinish, OnError, OnRead, OnConnect to fill Events
    uint32_t Selected() const { return SelectedEvents; }

  private:
    bool* destroyed_;
};

// A connected pair on 127.0.0.1: a client started through Start/Connect and
// the server side attached from the listener's accept.
struct LoopbackPair {
    std::unique_ptr<TZSocket> listener;
    std::unique_ptr<TProbe> client;
    std::unique_ptr<TProbe> server;
    uint16_t port = 0;
    // Listens on an ephemeral port, connects, and waits for both ends.
    bool Open();
};

std::string Payload(size_t size, uint32_t salt);

}  // namespace zstest
