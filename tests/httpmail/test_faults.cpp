// Bad servers at each step of a session: the log-in, the listing, the GET of
// RETR and the MOVE of QUIT, each met with a reset in the middle of the head,
// of the body or of a chunk, a stall after the head, or a status line that
// is no status line. Each case gets its reply within a bounded time, and no
// message is moved unless QUIT followed DELE. The silent server is timed by
// the test clock; nothing waits for real minutes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/common/HttpPeer.h"
#include "tests/common/LogCapture.h"
#include "tests/common/TestClock.h"
#include "tests/httpmail/HttpMailHarness.h"

using namespace mailtest;
using testutil::TEnd;
using testutil::TReply;

namespace {

enum class TStepAt { LogIn, Listing, Get, Move };
enum class TFault {
    ResetMidHead,
    ResetMidBody,
    ResetMidChunk,
    StallAfterHead,
    GarbageStatus,
    Silent,  // the request is taken and never answered
};

const char* StepName(TStepAt s) {
    switch (s) {
        case TStepAt::LogIn:
            return "LogIn";
        case TStepAt::Listing:
            return "Listing";
        case TStepAt::Get:
            return "Get";
        case TStepAt::Move:
            return "Move";
    }
    return "";
}

const char* FaultName(TFault f) {
    switch (f) {
        case TFault::ResetMidHead:
            return "ResetMidHead";
        case TFault::ResetMidBody:
            return "ResetMidBody";
        case TFault::ResetMidChunk:
            return "ResetMidChunk";
        case TFault::StallAfterHead:
            return "StallAfterHead";
        case TFault::GarbageStatus:
            return "GarbageStatus";
        case TFault::Silent:
            return "Silent";
    }
    return "";
}

// The faulty answer. The body of the body faults starts with what the GET
// relays ("Subject: x" ...), so the relayed part is known.
TReply FaultyReply(TFault fault) {
    const std::string body = "Subject: x\r\n\r\n" + std::string(400, 'b') + "\r\n";
    switch (fault) {
        case TFault::ResetMidHead:
            return TReply{"HTTP/1.1 207 Multi-Status\r\nContent-Le", TEnd::Reset, {}, false, 50};
        case TFault::ResetMidBody:
            return TReply{"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + body,
                          TEnd::Reset,
                          {},
                          false,
                          50};
        case TFault::ResetMidChunk:
            return TReply{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n400\r\n" + body,
                          TEnd::Reset,
                          {},
                          false,
                          50};
        case TFault::StallAfterHead:
            return TReply{
                "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", TEnd::Keep, {}, false, 0};
        case TFault::GarbageStatus:
            return TReply{"HTTP/1.1 2O7 Multi-Status\r\nContent-Length: 5\r\n\r\nhello",
                          TEnd::Keep,
                          {},
                          false,
                          0};
        case TFault::Silent:
            break;
    }
    return {};
}

struct TFaultCase {
    TStepAt Step;
    TFault Fault;
};

std::vector<TFaultCase> AllCases() {
    std::vector<TFaultCase> all;
    for (TStepAt s : {TStepAt::LogIn, TStepAt::Listing, TStepAt::Get, TStepAt::Move}) {
        for (TFault f : {TFault::ResetMidHead, TFault::ResetMidBody, TFault::ResetMidChunk,
                         TFault::StallAfterHead, TFault::GarbageStatus, TFault::Silent}) {
            all.push_back({s, f});
        }
    }
    return all;
}

// What the GET relays of the faulty body before the connection closes.
std::string RelayedBeforeFault(TFault fault) {
    if (fault == TFault::ResetMidBody || fault == TFault::ResetMidChunk) {
        return "Subject: x\r\n\r\n" + std::string(400, 'b') + "\r\n";
    }
    return "";
}

class FaultTableTest : public testing::TestWithParam<TFaultCase> {};

TEST_P(FaultTableTest, EachStepAnswersInBoundedTime) {
    TWatchdog watchdog;
    const TFaultCase c = GetParam();
    testutil::TTestClock clock;
    testutil::THttpPeer peer(testutil::THttpPeer::TDriver::OwnThread);
    UseSettings(peer.Url("/svcs/hotmail/httpmail.asp"));
    if (c.Step != TStepAt::LogIn) peer.Add(GatewayAnswer(peer.Url("/f/")));
    if (c.Step != TStepAt::LogIn) {
        peer.Add(FolderAnswer(
            {{"inbox", peer.Url("/f/inbox/")}, {"deleteditems", peer.Url("/f/trash/")}}));
    }
    if (c.Step == TStepAt::Get || c.Step == TStepAt::Move) {
        peer.Add(InboxAnswer(
            {{peer.Url("/f/inbox/m1"), "100", "0"}, {peer.Url("/f/inbox/m2"), "200", "0"}}));
    }
    if (c.Fault != TFault::Silent) peer.Add(FaultyReply(c.Fault));

    const auto started = std::chrono::steady_clock::now();
    // The POP3 connection's own limit stays far off while the test clock
    // runs ahead for the silent server.
    TBridge bridge(100000);
    ASSERT_EQ(bridge.Client.ReadUntil("\r\n"), "+OK Vazivod Ovida POP3 Service Ready\r\n");
    ASSERT_TRUE(bridge.Client.Send("USER alice\r\n"));
    ASSERT_EQ(bridge.Client.ReadUntil("\r\n"), "+OK Password need for alice\r\n");
    std::string command = "PASS secret\r\n";
    std::string expected;
    switch (c.Step) {
        case TStepAt::LogIn:
        case TStepAt::Listing:
            // A server that falls silent has timed out; any other fault
            // broke the exchange off.
            expected = c.Fault == TFault::StallAfterHead || c.Fault == TFault::Silent
                           ? "-ERR Mail server connection failed: timed out\r\n"
                           : "-ERR Mail server connection failed: connection lost\r\n";
            break;
        case TStepAt::Get:
            ASSERT_TRUE(bridge.Client.Send(command));
            ASSERT_EQ(bridge.Client.ReadUntil("\r\n"), "+OK maildrop ready\r\n");
            ASSERT_TRUE(bridge.Client.Send("DELE 2\r\n"));
            ASSERT_EQ(bridge.Client.ReadUntil("\r\n"), "+OK message 2 deleted\r\n");
            command = "RETR 1\r\n";
            // Part of a message and no terminator: the connection closes.
            expected = "+OK 100 octets\r\n" + RelayedBeforeFault(c.Fault);
            break;
        case TStepAt::Move:
            ASSERT_TRUE(bridge.Client.Send(command));
            ASSERT_EQ(bridge.Client.ReadUntil("\r\n"), "+OK maildrop ready\r\n");
            ASSERT_TRUE(bridge.Client.Send("DELE 1\r\n"));
            ASSERT_EQ(bridge.Client.ReadUntil("\r\n"), "+OK message 1 deleted\r\n");
            command = "QUIT\r\n";
            expected = "-ERR some deleted messages not removed\r\n";
            break;
    }
    ASSERT_TRUE(bridge.Client.Send(command));
    std::string got;
    std::string rest;
    bool closed = false;
    if (c.Fault == TFault::StallAfterHead || c.Fault == TFault::Silent) {
        // The server goes silent: a minute of the test clock at a time until
        // the step gives up and the connection closes.
        for (int i = 0; i < 40 && !closed; ++i) {
            clock.Advance(61 * 1000);
            if (got.size() < expected.size()) {
                got += bridge.Client.ReadUntil(expected, 100);
            } else {
                closed = bridge.Client.ReadUntilClosed(rest, 100);
                got += rest;
                rest.clear();
            }
        }
    } else {
        got = bridge.Client.ReadUntil(expected);
    }
    EXPECT_EQ(got, expected);
    if (!closed) closed = bridge.Client.ReadUntilClosed(rest);
    EXPECT_TRUE(closed) << "the session did not close the connection";
    EXPECT_EQ(rest, "");
    EXPECT_TRUE(bridge.WaitEnded());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_LT(seconds, 5.0);
    size_t moves = 0;
    for (const std::string& r : peer.Requests()) {
        if (r.rfind("MOVE ", 0) == 0) ++moves;
    }
    // A MOVE only for the message deleted before QUIT.
    EXPECT_EQ(moves, c.Step == TStepAt::Move ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Steps, FaultTableTest, testing::ValuesIn(AllCases()),
                         [](const testing::TestParamInfo<TFaultCase>& info) {
                             return std::string(StepName(info.param.Step)) +
                                    FaultName(info.param.Fault);
                         });

}  // namespace
