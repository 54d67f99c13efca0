// QUIT in the TRANSACTION state: every message marked deleted is moved into
// the deleted-items folder, one MOVE at a time, then the session signs off,
// against a scripted HTTP peer on loopback.
#include <gtest/gtest.h>

#include "POP3SO/HttpMailText.h"
#include "tests/httpmail/HttpMailHarness.h"

using namespace mailtest;
using namespace httpmail;

namespace {

std::string Ask(TBridge& bridge, const std::string& command) {
    EXPECT_TRUE(bridge.Client.Send(command + "\r\n"));
    return bridge.Client.ReadUntil("\r\n");
}

std::string RequestLine(const std::string& request) {
    return request.substr(0, request.find("\r\n"));
}

// The header lines of a request, without the request line.
std::vector<std::string> HeaderLines(const std::string& request) {
    std::vector<std::string> lines;
    size_t from = request.find("\r\n") + 2;
    for (size_t to = request.find("\r\n", from); to != std::string::npos && to > from;
         from = to + 2, to = request.find("\r\n", from))
        lines.push_back(request.substr(from, to - from));
    return lines;
}

const char kSignOff[] = "+OK POP3 server signing off\r\n";

class CommitTest : public testing::Test {
  protected:
    void SetUp() override { UseSettings(Peer.Url("/svcs/hotmail/httpmail.asp")); }
    TWatchdog Watchdog;
    THttpPeer Peer;
};

// Checks that the session closes with nothing more and finishes with reason.
void ExpectClosed(TBridge& bridge, int reason) {
    std::string rest;
    EXPECT_TRUE(bridge.Client.ReadUntilClosed(rest)) << "the session did not close the connection";
    EXPECT_EQ(rest, "");
    EXPECT_TRUE(bridge.WaitEnded());
    EXPECT_EQ(bridge.FinishReason.load(), reason);
}

}  // namespace

TEST_F(CommitTest, NothingDeletedSendsNoMove) {
    Peer.AddLogin({10, 20});
    TBridge bridge;
    ASSERT_TRUE(bridge.LogIn("alice", "secret"));
    EXPECT_EQ(Ask(bridge, "QUIT"), kSignOff);
    ExpectClosed(bridge, 1);
    EXPECT_EQ(Peer.Requests().size(), 3u);
}

TEST_F(CommitTest, EmptyMaildropSignsOffAtOnce) {
    Peer.AddLogin({});
    TBridge bridge;
    ASSERT_TRUE(bridge.LogIn("alice", "secret"));
    EXPECT_EQ(Ask(bridge, "STAT"), "+OK 0 0\r\n");
    EXPECT_EQ(Ask(bridge, "QUIT"), kSignOff);
    ExpectClosed(bridge, 1);
    EXPECT_EQ(Peer.Requests().size(), 3u);
}

TEST_F(CommitTest, OneAndThreeOfThreeMovedInOrder) {
    for (bool slash : {true, false}) {
        SCOPED_TRACE(slash ? "trash href with /" : "trash href without /");
        THttpPeer peer;
        UseSettings(peer.Url("/svcs/hotmail/httpmail.asp"));
        peer.Add(GatewayAnswer(peer.Url("/f/")));
        peer.Add(FolderAnswer({{"inbox", peer.Url("/f/inbox/")},
                               {"deleteditems", peer.Url(slash ? "/f/trash/" : "/f/trash")}}));
        peer.Add(InboxAnswer({{peer.Url("/f/inbox/m1"), "1", "0"},
                              {peer.Url("/f/inbox/m2"), "2", "0"},
                              {peer.Url("/f/inbox/m3"), "3", "0"}}));
        peer.Add(HttpResponse(201, "moved"));
        peer.Add(HttpResponse(201, "moved"));
        TBridge bridge;
        ASSERT_TRUE(bridge.LogIn("alice", "secret"));
        EXPECT_EQ(Ask(bridge, "DELE 1"), "+OK message 1 deleted\r\n");
        EXPECT_EQ(Ask(bridge, "DELE 3"), "+OK message 3 deleted\r\n");
        EXPECT_EQ(Ask(bridge, "QUIT"), kSignOff);
        ExpectClosed(bridge, 1);
        const std::vector<std::string> requests = peer.Requests();
        ASSERT_EQ(requests.size(), 5u);
        const std::string segments[] = {"m1", "m3"};
        for (size_t i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            const std::string& r = requests[3 + i];
            EXPECT_EQ(RequestLine(r), "MOVE /f/inbox/" + segments[i] + " HTTP/1.1");
            const std::vector<std::string> lines = HeaderLines(r);
            ASSERT_GE(lines.size(), 3u);
            EXPECT_EQ(lines[0], "Destination: " + peer.Url("/f/trash/") + segments[i]);
            EXPECT_EQ(lines[1], "Allow-Rename: t");
            EXPECT_EQ(lines[2], "Depth: 0");
            EXPECT_EQ(r.find("Content-Length"), std::string::npos);
        }
        const std::vector<std::string> texts = bridge.StatusTexts();
        ASSERT_EQ(texts.size(), 6u);
        EXPECT_EQ(texts[4], kStatusDeleting);
        EXPECT_EQ(texts[5], kStatusDeleting);
    }
}

TEST_F(CommitTest, RefusedMoveIsReported) {
    Peer.AddLogin({10, 20});
    Peer.Add(HttpResponse(403, "forbidden"));
    Peer.Add(HttpResponse(201, "moved"));
    TBridge bridge;
    ASSERT_TRUE(bridge.LogIn("alice", "secret"));
    EXPECT_EQ(Ask(bridge, "DELE 1"), "+OK message 1 deleted\r\n");
    EXPECT_EQ(Ask(bridge, "DELE 2"), "+OK message 2 deleted\r\n");
    // The commit goes on past the refusal, then tells of it.
    EXPECT_EQ(Ask(bridge, "QUIT"), "-ERR some deleted messages not removed\r\n");
    ExpectClosed(bridge, 1);
    EXPECT_EQ(Peer.Requests().size(), 5u);
}

TEST_F(CommitTest, NetworkErrorStopsTheCommitAndCloses) {
    Peer.AddLogin({10, 20});
    // The MOVE's kept connection is dropped, and so is the new connection
    // it is sent again on.
    Peer.Add("", TEnd::Reset);
    Peer.Add("", TEnd::Reset);
    TBridge bridge;
    ASSERT_TRUE(bridge.LogIn("alice", "secret"));
    EXPECT_EQ(Ask(bridge, "DELE 1"), "+OK message 1 deleted\r\n");
    EXPECT_EQ(Ask(bridge, "DELE 2"), "+OK message 2 deleted\r\n");
    // QUIT hears that not everything was removed, and the session closes.
    EXPECT_EQ(Ask(bridge, "QUIT"), "-ERR some deleted messages not removed\r\n");
    ExpectClosed(bridge, 1);
    // The first MOVE went twice; the second entry stays on the service
    // unmoved.
    const std::vector<std::string> requests = Peer.Requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[3].substr(0, requests[3].find("\r\n")),
              requests[4].substr(0, requests[4].find("\r\n")));
    EXPECT_EQ(requests[4].rfind("MOVE ", 0), 0u);
}

TEST_F(CommitTest, ClientClosingAfterQuitDoesNotStopTheCommit) {
    Peer.AddLogin({10, 20, 30});
    // Slow answers: the client is long gone when they come.
    for (int i = 0; i < 3; ++i) {
        const std::string answer = HttpResponse(201, "moved");
        Peer.Add(TReply{answer, TEnd::Keep, {10}, false, 150});
    }
    TBridge bridge;
    ASSERT_TRUE(bridge.LogIn("alice", "secret"));
    for (int n = 1; n <= 3; ++n)
        EXPECT_EQ(Ask(bridge, "DELE " + std::to_string(n)),
                  "+OK message " + std::to_string(n) + " deleted\r\n");
    ASSERT_TRUE(bridge.Client.Send("QUIT\r\n"));
    ASSERT_TRUE(Peer.WaitRequests(4));
    bridge.Client.Close();
    EXPECT_TRUE(bridge.WaitEnded());
    // The close is reported once the commit is over.
    EXPECT_EQ(bridge.FinishReason.load(), 3);
    const std::vector<std::string> requests = Peer.Requests();
    ASSERT_EQ(requests.size(), 6u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(RequestLine(requests[3 + i]),
                  "MOVE /f/inbox/m" + std::to_string(i + 1) + " HTTP/1.1");
}
