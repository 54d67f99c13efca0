// QUIT's commit goes on after the mail client has gone: the client asked for
// the update (RFC 1939), and mail clients close soon after QUIT without
// waiting for the sign-off. A real session against the scripted HTTP peer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/httpmail/HttpMailHarness.h"

namespace {

using mailtest::TBridge;
using mailtest::THttpPeer;
using testutil::HttpResponse;
using testutil::TEnd;
using testutil::TReply;

constexpr int kDeletions = 400;

// How the client leaves after QUIT: it closes at once, before the session
// can have sent anything to the web server; or it resets the connection once
// the first MOVE is under way.
enum class TLeaving { CloseAtOnce, ResetDuringCommit };

class Pop3CommitAfterLeavingTest : public testing::TestWithParam<TLeaving> {};

TEST_P(Pop3CommitAfterLeavingTest, EveryMoveStillGoesOnceEach) {
    mailtest::TWatchdog watchdog(120);
    THttpPeer peer;
    mailtest::UseSettings(peer.Url("/svcs/hotmail/httpmail.asp"));
    peer.AddLogin(std::vector<int>(kDeletions, 10));
    // The first answer is slow: the client is long gone when it comes.
    peer.Add(TReply{HttpResponse(201, "moved"), TEnd::Keep, {10}, false, 200});
    for (int i = 1; i < kDeletions; ++i) peer.Add(HttpResponse(201, "moved"));
    TBridge bridge;
    ASSERT_TRUE(bridge.LogIn("alice", "secret"));
    // The deletions go in one piece; each is answered.
    std::string deletions;
    std::string answers;
    for (int n = 1; n <= kDeletions; ++n) {
        deletions += "DELE " + std::to_string(n) + "\r\n";
        answers += "+OK message " + std::to_string(n) + " deleted\r\n";
    }
    ASSERT_TRUE(bridge.Client.Send(deletions));
    ASSERT_EQ(bridge.Client.Read(answers.size()), answers);
    ASSERT_TRUE(bridge.Client.Send("QUIT\r\n"));
    if (GetParam() == TLeaving::CloseAtOnce) {
        bridge.Client.Close();
    } else {
        ASSERT_TRUE(peer.WaitRequests(4));
        bridge.Client.Abort();
    }
    // The bridge's wait serves the main window, which each MOVE tells of
    // its start. The MOVEs go one after another: the wait lasts as long as
    // they keep coming.
    ASSERT_TRUE(testutil::WaitWhileProgressing([&](uint32_t ms) { return bridge.WaitEnded(ms); },
                                               [&] { return peer.Requests().size(); }))
        << peer.Requests().size() << " requests; the last: " << peer.Requests().back();
    // The client's leaving is the session's end, told once the commit is over.
    EXPECT_EQ(bridge.FinishReason.load(), kReasonNetworkError);
    const std::vector<std::string> requests = peer.Requests();
    ASSERT_EQ(requests.size(), 3u + kDeletions) << "a MOVE went twice";
    for (int n = 1; n <= kDeletions; ++n) {
        const std::string& request = requests[2 + n];
        SCOPED_TRACE(n);
        const std::string segment = "m" + std::to_string(n);
        EXPECT_EQ(request.substr(0, request.find("\r\n")),
                  "MOVE /f/inbox/" + segment + " HTTP/1.1");
        EXPECT_NE(request.find("\r\nDestination: " + peer.Url("/f/trash/") + segment + "\r\n"),
                  std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Leaving, Pop3CommitAfterLeavingTest,
                         testing::Values(TLeaving::CloseAtOnce, TLeaving::ResetDuringCommit),
                         [](const testing::TestParamInfo<TLeaving>& info) {
                             return std::string(info.param == TLeaving::CloseAtOnce
                                                    ? "CloseAtOnce"
                                                    : "ResetDuringCommit");
                         });

}  // namespace
