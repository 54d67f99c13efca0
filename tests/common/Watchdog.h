// A guard that aborts the process when a test runs far past its time, so a
// hang fails the run instead of blocking it. The time is a deadline of the
// host (longer under wine).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "tests/common/Wait.h"

namespace testutil {

class TWatchdog {
  public:
    explicit TWatchdog(uint32_t seconds = 60) {
        seconds = Deadline(seconds * 1000) / 1000;
        Guard = std::thread([this, seconds] {
            std::unique_lock<std::mutex> lock(Mutex);
            if (!Done.wait_for(lock, std::chrono::seconds(seconds), [this] { return Finished; })) {
                std::fprintf(stderr, "watchdog: test still running after %u s\n", seconds);
                std::abort();
            }
        });
    }
    ~TWatchdog() {
        {
            std::lock_guard<std::mutex> lock(Mutex);
            Finished = true;
        }
        Done.notify_all();
        Guard.join();
    }
    TWatchdog(const TWatchdog&) = delete;
    TWatchdog& operator=(const TWatchdog&) = delete;

  private:
    std::mutex Mutex;
    std::condition_variable Done;
    bool Finished = false;
    std::thread Guard;
};

}  // namespace testutil
