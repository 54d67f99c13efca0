// Helpers for the socket tests: a probe socket that records what happens to
// it, and a loopback pair.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ZSocket/ZSocket.h"

namespace zstest {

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
