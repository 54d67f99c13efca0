// TWinThread: window, loop, timer, stop and exception handling, driven by a
// probe subclass that records which of its virtual operations ran.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "SvcMan2/WinThread.h"
#include "SvcTestUtil.h"
#include "ZSocket/ZSocket.h"
#include "tests/common/LogCapture.h"
#include "tests/common/LoopbackClient.h"
#include "tests/common/Wait.h"

namespace {

using testutil::kWaitMs;

constexpr uint32_t kMsgProbe = plat::kMsgUser + 77;  // handled in the loop
constexpr uint32_t kMsgThrow = plat::kMsgUser + 78;  // raises in the loop
// Asks, on the thread, whether its window holds the thread's timer (and
// kills it if so).
constexpr uint32_t kMsgAskTimer = plat::kMsgUser + 79;

class TProbeThread : public TWinThread {
  public:
    const char* ClassName() const override { return "TProbeThread"; }
    void ThreadEnding() override { ++Ending; }
    void Setup() override { ++SetupCalls; }
    bool BeforeRun() override {
        ++BeforeRunCalls;
        // Work that only a running loop delivers.
        plat::PostMessage(Wnd.load(), kMsgProbe, 0, 0);
        if (ThrowInBeforeRun) throw EZError("before run failed");
        return BeforeRunResult;
    }
    void AfterRun() override { ++AfterRunCalls; }
    void DoTimer() override { ++Ticks; }
    void HandleException(const std::string& what) override {
        ++Exceptions;
        TWinThread::HandleException(what);
    }
    void WndProc(TMessage& message) override {
        if (message.Msg == kMsgProbe) {
            ++Dispatched;
            return;
        }
        if (message.Msg == kMsgThrow) throw EZError("boom");
        if (message.Msg == kMsgAskTimer) {
            TimerHeld = plat::KillTimer(Wnd.load(), kThreadTimerId) ? 1 : 0;
            return;
        }
        TWinThread::WndProc(message);
    }

    bool BeforeRunResult = true;
    bool ThrowInBeforeRun = false;
    std::atomic<int> Ending{0}, SetupCalls{0}, BeforeRunCalls{0}, AfterRunCalls{0}, Ticks{0},
        Exceptions{0}, Dispatched{0};
    std::atomic<int> TimerHeld{-1};  // the answer to kMsgAskTimer
};

// One way of running a probe thread, and what it must do.
struct TLifecycleCase {
    const char* Name;
    bool StopBeforeResume;  // Stop while the thread has no window yet
    bool BeforeRunResult;
    bool ThrowInBeforeRun;
    bool ThrowInLoop;      // post a message whose handler raises
    int ExpectDispatched;  // the probe message handled by the loop
    int ExpectAfterRun;
    int ExpectExceptions;  // HandleException calls
};

constexpr TLifecycleCase kLifecycleCases[] = {
    {"StoppedWhileRunning", false, true, false, false, 1, 1, 0},
    {"StopBeforeWindowSkipsLoop", true, true, false, false, 0, 1, 0},
    {"BeforeRunFalseSkipsLoopAndAfterRun", false, false, false, false, 0, 0, 0},
    {"BeforeRunRaisingEndsThreadAtOnce", false, true, true, false, 0, 0, 0},
    {"ExceptionInHandlerEndsLoop", false, true, false, true, 1, 1, 1},
};

class WinThreadLifecycle : public testing::TestWithParam<TLifecycleCase> {};

TEST_P(WinThreadLifecycle, RunsTheSlotsInOrder) {
    const TLifecycleCase& c = GetParam();
    testutil::TLogCapture log;
    auto* thread = new TProbeThread();
    thread->BeforeRunResult = c.BeforeRunResult;
    thread->ThrowInBeforeRun = c.ThrowInBeforeRun;
    ASSERT_TRUE(thread->CreateThread(false));
    if (c.StopBeforeResume) thread->Stop();
    thread->Resume();

    const bool loopRuns = !c.StopBeforeResume && c.BeforeRunResult && !c.ThrowInBeforeRun;
    if (loopRuns) {
        ASSERT_TRUE(testutil::WaitUntil([&] { return thread->Dispatched.load() == 1; }));
        if (c.ThrowInLoop) {
            plat::PostMessage(thread->Wnd.load(), kMsgThrow, 0, 0);
            // Queued behind the raising message: never handled.
            plat::PostMessage(thread->Wnd.load(), kMsgProbe, 0, 0);
        } else {
            thread->Stop();
        }
    }
    ASSERT_TRUE(thread->WaitFor(kWaitMs)) << "the thread did not end";

    EXPECT_EQ(thread->SetupCalls.load(), 1);
    EXPECT_EQ(thread->BeforeRunCalls.load(), 1);
    EXPECT_EQ(thread->Dispatched.load(), c.ExpectDispatched);
    EXPECT_EQ(thread->AfterRunCalls.load(), c.ExpectAfterRun);
    EXPECT_EQ(thread->Exceptions.load(), c.ExpectExceptions);
    EXPECT_EQ(thread->Ending.load(), 1);
    // The clean-up after AfterRun runs however BeforeRun and the loop ended.
    EXPECT_TRUE(thread->LoopEnded());
    EXPECT_EQ(thread->Wnd.load(), 0u);
    EXPECT_FALSE(thread->TimerEnabled);

    const auto lines = log.Ending("! Exception: boom, from TProbeThread class");
    if (c.ThrowInLoop) {
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].Level, 3);
        EXPECT_EQ(lines[1].Level, 4);
        EXPECT_EQ(lines[0].Text, lines[1].Text);
        EXPECT_EQ(lines[0].Text.rfind("Thread ", 0), 0u);
    } else {
        EXPECT_TRUE(lines.empty());
    }
    delete thread;
}

INSTANTIATE_TEST_SUITE_P(Cases, WinThreadLifecycle, testing::ValuesIn(kLifecycleCases),
                         [](const testing::TestParamInfo<TLifecycleCase>& info) {
                             return std::string(info.param.Name);
                         });

TEST(WinThread, TimerTicksReachDoTimer) {
    auto* thread = new TProbeThread();
    thread->TimerInterval = 1;
    thread->TimerEnabled = true;
    ASSERT_TRUE(thread->CreateThread(false));
    thread->Resume();
    EXPECT_TRUE(testutil::WaitUntil([&] { return thread->Ticks.load() >= 2; }, 5000));
    // The question the test without a timer asks tells a held timer.
    plat::PostMessage(thread->Wnd.load(), kMsgAskTimer, 0, 0);
    ASSERT_TRUE(testutil::WaitUntil([&] { return thread->TimerHeld.load() >= 0; }));
    EXPECT_EQ(thread->TimerHeld.load(), 1);
    thread->Stop();
    ASSERT_TRUE(thread->WaitFor(kWaitMs));
    EXPECT_FALSE(thread->TimerEnabled);  // killed at clean-up
    delete thread;
}

TEST(WinThread, NoTimerUnlessEnabled) {
    auto* thread = new TProbeThread();
    thread->TimerInterval = 1;
    ASSERT_TRUE(thread->CreateThread(false));
    thread->Resume();
    ASSERT_TRUE(testutil::WaitUntil([&] { return thread->Dispatched.load() == 1; }));
    // Asked on the thread, inside its loop: its window holds no timer, so
    // none can tick however long it runs.
    plat::PostMessage(thread->Wnd.load(), kMsgAskTimer, 0, 0);
    ASSERT_TRUE(testutil::WaitUntil([&] { return thread->TimerHeld.load() >= 0; }));
    EXPECT_EQ(thread->TimerHeld.load(), 0);
    thread->Stop();
    ASSERT_TRUE(thread->WaitFor(kWaitMs));
    EXPECT_EQ(thread->Ticks.load(), 0);
    delete thread;
}

// Stop from many threads at once, racing the thread's own start: every run
// ends, whatever the interleaving.
TEST(WinThread, StopRacingTheStartIsNeverLost) {
    constexpr int kRuns = 50;
    for (int run = 0; run < kRuns; ++run) {
        auto* thread = new TProbeThread();
        ASSERT_TRUE(thread->CreateThread(false));
        thread->Resume();
        std::thread stopper([thread] { thread->Stop(); });
        stopper.join();
        ASSERT_TRUE(thread->WaitFor(kWaitMs)) << "run " << run;
        EXPECT_TRUE(thread->LoopEnded());
        delete thread;
    }
}

// A thread freed when done deletes itself after its end hook.
class TSelfFreeingThread : public TWinThread {
  public:
    explicit TSelfFreeingThread(std::atomic<int>* freed) : freed_(freed) {}
    ~TSelfFreeingThread() override { freed_->fetch_add(1); }
    bool BeforeRun() override {
        Stop();
        return true;
    }

  private:
    std::atomic<int>* freed_;
};

TEST(WinThread, FreeWhenDoneDeletesTheObject) {
    std::atomic<int> freed{0};
    auto* thread = new TSelfFreeingThread(&freed);
    ASSERT_TRUE(thread->CreateThread(true));
    EXPECT_TRUE(thread->FreeWhenDone());
    thread->Resume();
    EXPECT_TRUE(testutil::WaitUntil([&] { return freed.load() == 1; }));
}

}  // namespace
