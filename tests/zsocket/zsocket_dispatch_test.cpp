// Message dispatch of the notification window, the time-out with an
// injected tick count, the error chain, release and resolution.
#include <gtest/gtest.h>

#include <atomic>

#include "tests/common/LogCapture.h"
#include "tests/common/TestClock.h"
#include "tests/common/Wait.h"
#include "tests/zsocket/test_util.h"

namespace {

using testutil::PumpUntil;
using testutil::Settle;
using testutil::TLogCapture;
using testutil::TTestClock;
using zstest::TProbe;

// --- Time-out ----------------------------------------------------------------

struct TimeoutStep {
    uint32_t tick;
    bool finished;  // after CheckTimeout at this tick
};

struct TimeoutCase {
    const char* name;
    uint32_t touchTick;
    std::vector<TimeoutStep> steps;
};

void PrintTo(const TimeoutCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr uint32_t k2p31 = 0x80000000u;
constexpr uint32_t k2p32Minus = 0u;  // 2^32 itself wraps to 0

const TimeoutCase kTimeoutCases[] = {
    {"plain", 1000000000u, {{1000000000u + 119999u, false}, {1000000000u + 120000u, true}}},
    {"across_2_31", k2p31 - 50000u, {{k2p31 - 50000u + 119999u, false}, {k2p31 + 70000u, true}}},
    {"at_2_31", k2p31, {{k2p31 + 119999u, false}, {k2p31 + 120000u, true}}},
    // Last activity before the wrap, now well after it: the difference is
    // taken modulo 2^32.
    {"across_2_32", 0u - 1000u, {{k2p32Minus + 199000u, true}}},
    // Within the first 120 s after the wrap the counter cannot tell how long
    // it has been: the last activity is taken as now; the limit counts from there.
    {"just_after_wrap",
     0u - 1000u,
     {{119000u, false}, {119000u + 119999u, false}, {119000u + 120000u, true}}},
    {"after_start_up", 5000u, {{100000u, false}, {100000u + 119999u, false}, {220000u, true}}},
};

class TimeoutTable : public ::testing::TestWithParam<TimeoutCase> {};

TEST_P(TimeoutTable, FinishesWithReason4AtTheLimit) {
    const TimeoutCase& c = GetParam();
    TTestClock tick(c.touchTick);
    TZSocket s;
    s.Touch();
    ASSERT_EQ(s.LastActivity, c.touchTick);
    std::vector<uint8_t> reasons;
    s.OnFinish = [&](TZSocket*, uint8_t reason) { reasons.push_back(reason); };
    for (const TimeoutStep& step : c.steps) {
        tick.Set(step.tick);
        // Through the window, as the worker's timer does it.
        plat::SendMessage(s.Window, kMsgCheckTimeout, 0, 0);
        EXPECT_EQ(s.Finished, step.finished) << "at tick " << step.tick;
    }
    EXPECT_EQ(s.Reason, 4);
    EXPECT_EQ(reasons, std::vector<uint8_t>{4});
    EXPECT_EQ(s.GetStatusText(4), "Status: Initing socket; Reason: Time out; Host: ");
}

INSTANTIATE_TEST_SUITE_P(Cases, TimeoutTable, ::testing::ValuesIn(kTimeoutCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Timeout, ResetLastActivityDuringFirstSeconds) {
    TTestClock tick(1000u);
    TZSocket s;
    s.LastActivity = 0xF0000000u;  // far off
    tick.Set(60000u);
    s.CheckTimeout();
    EXPECT_FALSE(s.Finished);
    EXPECT_EQ(s.LastActivity, 60000u);
}

TEST(Timeout, DoesNotCloseTheSocket) {
    TTestClock tick(1000000000u);
    TZSocket s;
    s.Host = "127.0.0.1";
    s.RemotePort = 9;
    s.Start();  // opens a socket, resolves at once, does not connect
    ASSERT_NE(s.Handle, plat::kInvalidSocket);
    tick.Set(1000000000u + 300000u);
    s.CheckTimeout();
    EXPECT_TRUE(s.Finished);
    EXPECT_EQ(s.Reason, 4);
    EXPECT_NE(s.Handle, plat::kInvalidSocket);
}

// --- Dispatch ------------------------------------------------------------------

// A socket with an open handle that is not connected anywhere.
void OpenUnconnected(TZSocket& s) {
    s.Host = "127.0.0.1";
    s.RemotePort = 9;
    s.Start();
    ASSERT_NE(s.Handle, plat::kInvalidSocket);
}

TEST(Dispatch, SocketMessageForAnotherHandleIsIgnored) {
    TLogCapture log;
    TProbe s;
    s.Record();
    OpenUnconnected(s);
    const plat::SocketHandle h = s.Handle;
    const plat::WParam other = static_cast<plat::WParam>(h + 1000);
    EXPECT_FALSE(s.HandleMessage(kMsgSocket, other, plat::kEventClose));
    EXPECT_FALSE(s.HandleMessage(kMsgSocket, other, plat::kEventRead | (10054 << 16)));
    plat::SendMessage(s.Window, kMsgSocket, other, plat::kEventClose);
    EXPECT_FALSE(s.Finished);
    EXPECT_EQ(s.ErrorCode, 0);
    EXPECT_EQ(s.Handle, h);
    EXPECT_TRUE(s.Events.empty());
    EXPECT_FALSE(log.Contains(ThreadPrefix() + "Socket disconnected: TProbe"));
}

TEST(Dispatch, WouldBlockInTheErrorPartIsANormalEvent) {
    TProbe s;
    OpenUnconnected(s);
    std::vector<int32_t> reads;
    s.OnRead = [&](TZSocket*, int32_t error) { reads.push_back(error); };
    EXPECT_TRUE(s.HandleMessage(kMsgSocket, static_cast<plat::WParam>(s.Handle),
                                plat::kEventRead | (plat::kErrWouldBlock << 16)));
    EXPECT_EQ(reads, std::vector<int32_t>{0});
    EXPECT_EQ(s.ErrorCode, 0);
    EXPECT_FALSE(s.Finished);
}

TEST(Dispatch, UnknownEventIsIgnored) {
    TProbe s;
    s.Record();
    OpenUnconnected(s);
    EXPECT_TRUE(s.HandleMessage(kMsgSocket, static_cast<plat::WParam>(s.Handle), 64));
    EXPECT_TRUE(s.Events.empty());
    EXPECT_FALSE(s.Finished);
}

TEST(Dispatch, ErrorEventRunsTheChainDisconnectFinishThenOnError) {
    TLogCapture log;
    TProbe s;
    s.Record();
    OpenUnconnected(s);
    s.Host = "peer";
    EXPECT_TRUE(s.HandleMessage(kMsgSocket, static_cast<plat::WParam>(s.Handle),
                                plat::kEventRead | (plat::kErrConnReset << 16)));
    EXPECT_EQ(s.Events, (std::vector<std::string>{"finish:3", "error:10054"}));
    EXPECT_EQ(s.Handle, plat::kInvalidSocket);
    EXPECT_EQ(s.ErrorCode, 10054);
    EXPECT_EQ(s.Reason, 3);
    const int disconnected = log.IndexOf(ThreadPrefix() + "Socket disconnected: TProbe");
    const int status = log.IndexOf(ThreadPrefix() +
                                   "TProbe: Status: Resolving IP address; Reason: Network error; "
                                   "Host: peer; Socket error: [10054]: Connection reset by peer");
    ASSERT_GE(disconnected, 0);
    EXPECT_GT(status, disconnected);
}

TEST(Dispatch, ErrorWithoutSocketCallsOnErrorFirst) {
    TProbe s;
    s.Record();
    s.SetError(10061);
    EXPECT_EQ(s.Events, (std::vector<std::string>{"error:10061", "finish:3"}));
    // 0 and would-block are no errors.
    TProbe t;
    t.Record();
    t.SetError(0);
    t.SetError(plat::kErrWouldBlock);
    EXPECT_FALSE(t.CheckError());
    EXPECT_TRUE(t.Events.empty());
}

TEST(Dispatch, IdleAndUnknownMessages) {
    TZSocket s;
    EXPECT_TRUE(s.HandleMessage(kMsgIdle, 0, 0));
    EXPECT_FALSE(s.HandleMessage(plat::kMsgUser + 99, 0, 0));
    EXPECT_FALSE(s.HandleMessage(kMsgLookup, 12345, 0));  // no lookup pending
}

// --- Release and destruction -----------------------------------------------------

TEST(Release, FreesTheObjectOnItsOwnMessageEvenFromInsideOnFinish) {
    TLogCapture log;
    bool destroyed = false;
    auto* s = new TProbe(&destroyed);
    int finishes = 0;
    s->OnFinish = [&finishes, s](TZSocket*, uint8_t) {
        ++finishes;
        s->Release();  // the worker's way: never delete inside the callback
    };
    s->Finish(1);
    EXPECT_EQ(finishes, 1);
    EXPECT_FALSE(destroyed);
    EXPECT_FALSE(s->OnFinish);
    ASSERT_TRUE(PumpUntil([&] { return destroyed; }, 5000));
    EXPECT_EQ(finishes, 1);
    EXPECT_TRUE(log.Contains(ThreadPrefix() + "TProbe Destroyed"));
}

TEST(Release, DestructorClosesAndLogsNoCompletion) {
    TLogCapture log;
    std::vector<uint8_t> reasons;
    plat::Window window = 0;
    {
        TZSocket s;
        s.Name = "POP3 Server";
        s.OnFinish = [&](TZSocket*, uint8_t reason) { reasons.push_back(reason); };
        s.Listen(0);
        ASSERT_FALSE(s.Finished);
        window = s.Window;
    }
    EXPECT_TRUE(reasons.empty());
    EXPECT_FALSE(plat::IsWindow(window));
    EXPECT_TRUE(log.Contains(ThreadPrefix() + "POP3 Server Destroyed"));
    // A late message to the gone window reaches nothing.
    EXPECT_FALSE(plat::PostMessage(window, kMsgSocket, 0, 0));
}

// --- Start and resolution ----------------------------------------------------------

TEST(Start, DottedAddressResolvesInsideStart) {
    TProbe s;
    std::vector<std::string> info;
    std::vector<int> progress;
    s.OnInfo = [&](TZSocket*, const std::string& text) { info.push_back(text); };
    s.OnStatus = [&](TZSocket* sender, int32_t) { progress.push_back(sender->ProgressStatus); };
    s.Host = "127.0.0.1";
    s.Port = 8080;
    s.Start();
    EXPECT_EQ(s.Resolved, 1);
    EXPECT_EQ(s.LookupHandle, 0u);
    EXPECT_EQ(s.AddressText, "127.0.0.1");
    EXPECT_EQ(s.Address, plat::ParseIPv4("127.0.0.1"));
    EXPECT_EQ(s.RemotePort, 8080);  // from Port, no service name
    EXPECT_EQ(s.State, kStateResolving);
    EXPECT_NE(s.Handle, plat::kInvalidSocket);
    EXPECT_EQ(info, std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(progress, std::vector<int>{2});
    // No lookup was started, so no answer can follow what is queued now.
    Settle();
    EXPECT_EQ(s.Resolved, 1);
}

TEST(Start, AllOnesAddressIsLookedUpAndItsAnswerRaises) {
    TProbe s;
    s.Host = "255.255.255.255";
    s.RemotePort = 80;
    s.Start();
    EXPECT_EQ(s.Resolved, 0);
    EXPECT_NE(s.LookupHandle, 0u);
    EXPECT_EQ(s.Address, plat::kNoAddress);
    bool raised = false;
    try {
        PumpUntil([&] { return s.LookupHandle == 0; }, 10000);
    } catch (const EZError& e) {
        raised = true;
        EXPECT_STREQ(e.what(), "Error resolving remote host");
    }
    EXPECT_TRUE(raised);
    EXPECT_EQ(s.Resolved, 0);
}

TEST(Start, EmptyHostRaises) {
    TZSocket s;
    try {
        s.Start();
        FAIL() << "no error raised";
    } catch (const EZError& e) {
        EXPECT_STREQ(e.what(), "Server name not set");
    }
    EXPECT_FALSE(s.Finished);
}

TEST(Connect, WithoutSocketRaises) {
    TZSocket s;
    try {
        s.Connect();
        FAIL() << "no error raised";
    } catch (const EZError& e) {
        EXPECT_STREQ(e.what(), "Invalid socket in Connect");
    }
}

TEST(Lookup, NameThatCannotExistGivesHostNotFound) {
    TLogCapture log;
    TProbe s;
    s.Record();
    s.Host = "no-such-host.invalid";
    s.RemotePort = 110;
    s.ConnectOnResolve = true;
    s.Start();
    EXPECT_EQ(s.State, kStateResolving);
    EXPECT_NE(s.LookupHandle, 0u);
    ASSERT_TRUE(PumpUntil([&] { return s.Finished; }, 20000));
    EXPECT_EQ(s.Reason, 3);
    EXPECT_EQ(s.ErrorCode, 11001);
    EXPECT_EQ(s.Resolved, 0);
    EXPECT_EQ(s.Handle, plat::kInvalidSocket);
    EXPECT_TRUE(log.Contains(ThreadPrefix() +
                             "TProbe: Status: Resolving IP address; Reason: Network error; Host: "
                             "no-such-host.invalid; Socket error: [11001]: Host not found"));
    EXPECT_EQ(s.Events, (std::vector<std::string>{"finish:3", "error:11001"}));
}

TEST(Lookup, HostNameIsResolvedThroughTheLookupMessage) {
    TProbe s;
    s.Host = "localhost";
    s.RemotePort = 110;
    s.Start();
    ASSERT_TRUE(PumpUntil([&] { return s.Resolved > 0 || s.Finished; }, 20000));
    EXPECT_EQ(s.Resolved, 1);
    EXPECT_EQ(s.LookupHandle, 0u);
    EXPECT_EQ(s.AddressText.rfind("127.", 0), 0u) << s.AddressText;
    EXPECT_EQ(s.Address, plat::ParseIPv4(s.AddressText));
}

TEST(Lookup, CancelledLookupAnswerIsIgnored) {
    TProbe s;
    s.Host = "localhost";
    s.RemotePort = 110;
    s.Start();
    const uint32_t lookup = s.LookupHandle;
    ASSERT_NE(lookup, 0u);
    s.Reset();  // cancels it
    EXPECT_EQ(s.LookupHandle, 0u);
    Settle();
    EXPECT_EQ(s.Resolved, 0);
    // A lookup of the same name started after it is answered: the first
    // one's answer, had it come, would have come by then.
    TProbe later;
    later.Host = "localhost";
    later.RemotePort = 110;
    later.Start();
    ASSERT_TRUE(PumpUntil([&] { return later.Resolved > 0 || later.Finished; }, 20000));
    Settle();
    EXPECT_EQ(later.Resolved, 1);
    EXPECT_EQ(s.Resolved, 0);
    // A late answer carrying the old handle goes to the default procedure.
    EXPECT_FALSE(s.HandleMessage(kMsgLookup, lookup, 0));
    EXPECT_EQ(s.Resolved, 0);
}

TEST(Reset, ClearsFinishAndErrorAndPublishesByteCount) {
    TZSocket s;
    int progress = 0;
    s.OnProgress = [&](TZSocket*) { ++progress; };
    s.SetError(10054);
    ASSERT_TRUE(s.Finished);
    s.ByteCount = 17;
    s.Reset();
    EXPECT_FALSE(s.Finished);
    EXPECT_EQ(s.Reason, 0);
    EXPECT_EQ(s.ErrorCode, 0);
    EXPECT_EQ(s.ByteCount, 0u);
    EXPECT_EQ(progress, 1);
    s.Reset();  // ByteCount already 0: no notification
    EXPECT_EQ(progress, 1);
}

TEST(Abort, ClosesAndFinishesWithCancel) {
    TProbe s;
    s.Record();
    OpenUnconnected(s);
    s.Abort();
    EXPECT_EQ(s.Handle, plat::kInvalidSocket);
    EXPECT_EQ(s.State, kStateClosed);
    EXPECT_EQ(s.Events, std::vector<std::string>{"finish:2"});
    EXPECT_EQ(s.GetStatusText(2), "Status: socket closed; Reason: Cancel; Host: 127.0.0.1");
}

}  // namespace
