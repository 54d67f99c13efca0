// A tick source the test sets by hand: plat::TickCount() reads it while the
// clock lives, so time-outs are driven forward instead of waited for.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/platform.h"

namespace testutil {

class TTestClock {
  public:
    // Far from 0 by default: the time-out check counts a tick within its
    // first seconds after the counter started (or wrapped) as "now".
    explicit TTestClock(uint32_t start = 1000000000u) : Now_(start) {
        plat::SetTickSource([this] { return Now_.load(); });
    }
    ~TTestClock() { plat::SetTickSource(nullptr); }
    TTestClock(const TTestClock&) = delete;
    TTestClock& operator=(const TTestClock&) = delete;

    uint32_t Now() const { return Now_.load(); }
    void Set(uint32_t now) { Now_.store(now); }
    // Wraps as the real counter does.
    void Advance(uint32_t ms) { Now_.fetch_add(ms); }

  private:
    std::atomic<uint32_t> Now_;
};

}  // namespace testutil
