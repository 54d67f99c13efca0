// The test kit itself, where no other folder's tests use it yet: the scripted
// HTTP peer on a thread of its own, read through the loopback client, the
// settable tick source and the log capture.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "ZSocket/ZSocket.h"
#include "tests/common/HttpPeer.h"
#include "tests/common/LogCapture.h"
#include "tests/common/LoopbackClient.h"
#include "tests/common/System.h"
#include "tests/common/TestClock.h"
#include "tests/common/Watchdog.h"

namespace {

using testutil::HttpResponse;
using testutil::TEnd;
using testutil::THttpPeer;
using testutil::TLoopbackClient;
using testutil::TReply;

const std::string kRequest = "PROPFIND /f/ HTTP/1.1\r\nContent-Length: 4\r\n\r\n<x/>";

TEST(HttpPeerOnItsThread, AnswersInPiecesWithPausesAndRecordsTheRequest) {
    testutil::TWatchdog watchdog;
    THttpPeer peer(THttpPeer::TDriver::OwnThread);
    const std::string reply = HttpResponse(207, "<multistatus/>", "Content-Type: text/xml\r\n");
    EXPECT_EQ(reply,
              "HTTP/1.1 207 Canned\r\nContent-Length: 14\r\nContent-Type: text/xml\r\n\r\n"
              "<multistatus/>");
    peer.Add(TReply{reply, TEnd::Keep, {10, 30}, false, 25});
    std::atomic<int> piecesSent{0};
    peer.OnPieceSent = [&] { ++piecesSent; };
    TLoopbackClient client;
    ASSERT_TRUE(client.Connect(peer.Port()));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.Send(kRequest));
    EXPECT_EQ(client.Read(reply.size()), reply);
    // Two pauses between three pieces.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    ASSERT_TRUE(peer.WaitRequests(1));
    EXPECT_EQ(peer.Requests(), std::vector<std::string>{kRequest});
    EXPECT_EQ(peer.Accepted(), 1);
    // The peer's thread tells of a piece once it is sent: the client may
    // have read the last one already.
    EXPECT_TRUE(testutil::WaitUntil([&] { return piecesSent.load() == 3; }))
        << piecesSent.load() << " pieces told";
    client.Close();
    EXPECT_TRUE(testutil::WaitUntil([&] { return peer.ClosedByClient() == 1; }));
}

struct TEndCase {
    const char* Name;
    TEnd End;
};

class HttpPeerEnds : public testing::TestWithParam<TEndCase> {};

// What was sent before the end reaches the client whole, then the
// connection ends; a second request on a new connection gets the next reply.
TEST_P(HttpPeerEnds, SentBytesArriveBeforeTheEnd) {
    testutil::TWatchdog watchdog;
    THttpPeer peer(THttpPeer::TDriver::OwnThread);
    const std::string first = "HTTP/1.1 200 OK\r\n\r\nup to the end";
    peer.Add(TReply{first, GetParam().End, {}, false, 30});
    peer.Add("HTTP/1.1 204 No Content\r\n\r\n");
    TLoopbackClient client;
    ASSERT_TRUE(client.Connect(peer.Port()));
    ASSERT_TRUE(client.Send(kRequest));
    std::string rest;
    ASSERT_TRUE(client.ReadUntilClosed(rest));
    EXPECT_EQ(rest, first);
    ASSERT_TRUE(client.Connect(peer.Port()));
    ASSERT_TRUE(client.Send(kRequest));
    std::string line;
    ASSERT_TRUE(client.ReadLine(line));
    EXPECT_EQ(line, "HTTP/1.1 204 No Content");
    ASSERT_TRUE(peer.WaitRequests(2));
    EXPECT_EQ(peer.Accepted(), 2);
}

INSTANTIATE_TEST_SUITE_P(Kit, HttpPeerEnds,
                         testing::Values(TEndCase{"Close", TEnd::Close},
                                         TEndCase{"Reset", TEnd::Reset}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(LoopbackClient, PairKeepsWhatFollowsTheAskedEnd) {
    TLoopbackClient client;
    plat::SocketHandle accepted = plat::kInvalidSocket;
    ASSERT_TRUE(client.OpenPair(accepted));
    const std::string first = "+OK one\r\n+OK tw";
    ASSERT_EQ(plat::SendSocket(accepted, first.data(), first.size()), int(first.size()));
    std::string line;
    ASSERT_TRUE(client.ReadLine(line));
    EXPECT_EQ(line, "+OK one");
    ASSERT_EQ(plat::SendSocket(accepted, "o\r\nrest", 7), 7);
    EXPECT_EQ(client.ReadUntil("\r\n"), "+OK two\r\n");
    plat::CloseSocketHandle(accepted);
    std::string rest;
    ASSERT_TRUE(client.ReadUntilClosed(rest));
    EXPECT_EQ(rest, "rest");
}

TEST(LoopbackClient, AbortResetsTheConnection) {
    if (testutil::UnderWine())
        GTEST_SKIP() << "wine closes a socket with a zero linger time in order, without a reset";
    TLoopbackClient client;
    plat::SocketHandle accepted = plat::kInvalidSocket;
    ASSERT_TRUE(client.OpenPair(accepted));
    ASSERT_TRUE(client.WaitConnected());
    client.Abort();
    EXPECT_FALSE(client.IsOpen());
    // The server's end reads a reset, not an orderly end of stream.
    char byte = 0;
    int got = 0, error = 0;
    ASSERT_TRUE(testutil::WaitUntil([&] {
        got = plat::RecvSocket(accepted, &byte, 1);
        error = got < 0 ? plat::LastSocketError() : 0;
        return got == 0 || (got < 0 && error != plat::kErrWouldBlock);
    }));
    EXPECT_EQ(got, -1);
    EXPECT_EQ(error, plat::kErrConnReset);
    plat::CloseSocketHandle(accepted);
}

TEST(TestClock, DrivesTheTickCountAndWraps) {
    {
        testutil::TTestClock clock(0xFFFFFF00u);
        EXPECT_EQ(plat::TickCount(), 0xFFFFFF00u);
        clock.Advance(0x200);
        EXPECT_EQ(plat::TickCount(), 0x100u);
        clock.Set(7);
        EXPECT_EQ(plat::TickCount(), 7u);
    }
    // The real clock again: it moves on its own.
    const uint32_t real = plat::TickCount();
    EXPECT_TRUE(testutil::WaitUntil([&] { return plat::TickCount() != real; }));
}

TEST(LogCapture, TakesLevelsAndFindsLines) {
    {
        testutil::TLogCapture log;
        WriteLog(3, "Thread 1A: POP3 Server: Status: failed");
        WriteLog(4, "Thread 1A: TPOP3SO Destroyed");
        WriteLog(4, "Thread 1A: TPOP3SO Destroyed");
        EXPECT_EQ(log.Texts().size(), 3u);
        EXPECT_EQ(log.CountAtLevel(3), 1u);
        EXPECT_EQ(log.Count("Thread 1A: TPOP3SO Destroyed"), 2u);
        EXPECT_EQ(log.IndexOf("Thread 1A: TPOP3SO Destroyed"), 1);
        EXPECT_EQ(log.CountEnding("Destroyed"), 2u);
        EXPECT_TRUE(log.ContainsPart("Status: fail"));
        EXPECT_FALSE(log.Contains("TPOP3SO Destroyed"));
        EXPECT_EQ(testutil::ThreadPrefixOf(log.Lines()[0].Text), "Thread 1A: ");
        log.Clear();
        EXPECT_TRUE(log.Lines().empty());
    }
    // Gone with the capture.
    testutil::TLogCapture later;
    EXPECT_TRUE(later.Lines().empty());
}

}  // namespace
