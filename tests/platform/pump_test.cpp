// A thread that serves its queue from a loop of its own (PumpPendingMessages,
// then a wait on QueueWaitDescriptor, as the headless service's main thread
// and the tray program's toolkit loop do) must never sleep while a message
// sent to it is waiting: the wake-up that came with that message may have been
// taken by the pump already.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/signals.h"
#include "tests/common/System.h"
#include "tests/common/Wait.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kMsgStep = plat::kMsgUser + 7;
constexpr uint32_t kMsgNudge = plat::kMsgUser + 8;
constexpr int kSteps = 20000;
constexpr int kLanes = 4;
// A step that waits this long was left waiting for a wake-up nobody gives;
// the watchdog then gives one, so a failing run ends instead of hanging.
const auto kStallLimit = std::chrono::milliseconds(testutil::Deadline(3000));

// One lane: a receiver thread serving its queue like a toolkit loop and a
// sender that sends it kSteps messages back to back. Returns the number of
// steps that had to be freed by the watchdog.
int RunLane() {
    std::atomic<plat::Window> window{0};
    std::atomic<int> handled{0};
    std::atomic<bool> finished{false};
    std::atomic<int> stalls{0};
    plat::ManualResetEvent ready;

    std::thread receiver([&] {
        window = plat::CreateWindow([&](plat::Window, uint32_t m, plat::WParam, plat::LParam) {
            if (m == kMsgStep) handled.fetch_add(1);
            return plat::LResult{0};
        });
        ready.Set();
        plat::ServeQueueUntil(-1, plat::kInfinite, [&] { return finished.load(); });
        plat::DestroyWindow(window);
    });
    EXPECT_TRUE(ready.Wait(testutil::kWaitMs)) << "no receiver";
    EXPECT_NE(window.load(), plat::Window{0});

    std::thread watchdog([&] {
        int seen = -1;
        auto since = Clock::now();
        while (!finished.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const int now = handled.load();
            if (now != seen) {
                seen = now;
                since = Clock::now();
            } else if (Clock::now() - since > kStallLimit) {
                stalls.fetch_add(1);
                plat::PostMessage(window, kMsgNudge, 0, 0);
                since = Clock::now();
            }
        }
    });

    // Under wine every message sent to another thread is a round trip to
    // wine's server; the race this hunts is one of the Linux queue's.
    const int steps = testutil::UnderWine() ? kSteps / 10 : kSteps;
    for (int i = 0; i < steps && stalls.load() == 0; ++i) plat::SendMessage(window, kMsgStep, 0, 0);
    finished = true;
    plat::PostMessage(window, kMsgNudge, 0, 0);
    receiver.join();
    watchdog.join();
    if (stalls.load() == 0) {
        EXPECT_EQ(handled.load(), steps);
    }
    return stalls.load();
}

TEST(Pump, MessagesSentWhileTheLoopPumpsAreAnsweredWithoutAnotherWake) {
    std::vector<std::thread> lanes;
    std::atomic<int> stalls{0};
    for (int lane = 0; lane < kLanes; ++lane)
        lanes.emplace_back([&] { stalls.fetch_add(RunLane()); });
    for (auto& lane : lanes) lane.join();
    EXPECT_EQ(stalls.load(), 0) << "a sent message waited until the watchdog woke its receiver";
}

}  // namespace
