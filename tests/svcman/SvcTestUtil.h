// Helpers for the service-core tests: a log capture, a stand-in main window
// on a thread of its own, a plain loopback client, and bounded waits.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace svctest {

// The watchdog of every wait in these tests.
constexpr uint32_t kWaitMs = 10000;

// Polls `done` (every few ms) until it holds or the time has passed; returns
// done(). For conditions another thread brings about.
bool WaitUntil(const std::function<bool()>& done, uint32_t timeoutMs = kWaitMs);

struct TLogLine {
    int Level = 0;
    std::string Text;
};

// Collects the log lines while it lives.
class TLogCapture {
  public:
    TLogCapture();
    ~TLogCapture();
    std::vector<TLogLine> Lines() const;
    // Lines that end with `suffix`, in order.
    std::vector<TLogLine> Ending(const std::string& suffix) const;
    size_t CountEnding(const std::string& suffix) const { return Ending(suffix).size(); }
    bool Has(const std::string& text) const;

  private:
    mutable std::mutex lock_;
    std::vector<TLogLine> lines_;
};

// The text after "Thread XXX: " of a line, and the prefix itself.
std::string PrefixOf(const std::string& line);

// A main window served by a thread of its own, as the user-interface thread
// would; it records the session and service messages it gets. It sets
// MainWindow while it lives.
class TMainWindowThread {
  public:
    TMainWindowThread();
    ~TMainWindowThread();
    int Count(uint32_t message) const;
    std::vector<std::string> Texts(uint32_t message) const;

  private:
    struct TState;
    TState* state_;
};

// A client on 127.0.0.1 over a plain socket, polled with bounded waits.
class TClient {
  public:
    TClient() = default;
    ~TClient();
    TClient(const TClient&) = delete;
    TClient& operator=(const TClient&) = delete;

    // Connects; false when the connection is refused or not made in time.
    bool Connect(uint16_t port, uint32_t timeoutMs = kWaitMs, const char* address = "127.0.0.1");
    // Reads one line (CR LF taken off); false on close, error or time-out.
    bool ReadLine(std::string& line, uint32_t timeoutMs = kWaitMs);
    bool Send(const std::string& text);
    // True when the server closes the connection within the time.
    bool WaitClosed(uint32_t timeoutMs = kWaitMs);
    void Close();

  private:
    plat::SocketHandle handle_ = plat::kInvalidSocket;
    std::string pending_;
};

// A port of 127.0.0.1 that nobody listens on now (bound, then closed).
uint16_t UnusedPort();

}  // namespace svctest
