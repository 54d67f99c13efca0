// RETR and TOP over HTTPMail: the message data relayed to the POP3 client in
// RFC 1939 form, the terminator rules, TOP's line count, and the failures,
// against a scripted HTTP peer on loopback.
#include <gtest/gtest.h>

#include <sstream>

#include "POP3SO/HttpMailText.h"
#include "tests/common/LogCapture.h"
#include "tests/common/TestClock.h"
#include "tests/common/Wait.h"
#include "tests/httpmail/HttpMailHarness.h"

using namespace mailtest;
using namespace httpmail;

namespace {

std::string Ask(TBridge& bridge, const std::string& command) {
    EXPECT_TRUE(bridge.Client.Send(command + "\r\n"));
    return bridge.Client.ReadUntil("\r\n");
}

// Logs in to a maildrop of one message served whole by the peer, sends RETR 1
// and reads the reply line, which must be "+OK ...".
void StartRetrieveOfOne(TBridge& bridge, THttpPeer& peer, const std::string& message) {
    peer.AddLogin({int(message.size())});
    peer.Add(HttpResponse(200, message));
    ASSERT_TRUE(bridge.LogIn("alice", "secret"));
    ASSERT_TRUE(bridge.Client.Send("RETR 1\r\n"));
    std::string reply;
    ASSERT_TRUE(bridge.Client.ReadLine(reply));
    ASSERT_EQ(reply.substr(0, 4), "+OK ");
}

class RetrieveTest : public testing::Test {
  protected:
    void SetUp() override { UseSettings(Peer.Url("/svcs/hotmail/httpmail.asp")); }
    // Logs in to a maildrop of three messages of 100, 200 and 300 octets.
    void LogIn() {
        Peer.AddLogin({100, 200, 300});
        ASSERT_TRUE(Bridge.LogIn("alice", "secret"));
    }
    TWatchdog Watchdog;
    THttpPeer Peer;
    TBridge Bridge;
};

struct TTerminatorCase {
    const char* Name;
    std::vector<std::string> Pieces;  // of the body
    std::string Sent;                 // what follows "+OK 200 octets" CR LF
};

}  // namespace

TEST_F(RetrieveTest, TerminatorRules) {
    const std::string hundred = std::string(98, 'x') + "\r\n";
    const TTerminatorCase cases[] = {
        {"ends with CR LF", {"Subject: a\r\n\r\nbody\r\n"}, "Subject: a\r\n\r\nbody\r\n.\r\n"},
        {"ends without a line end", {"Subject: a\r\n\r\nbody"}, "Subject: a\r\n\r\nbody\r\n.\r\n"},
        {"ends with a dot line", {"S: a\r\n\r\nbody\n.\r\n"}, "S: a\r\n\r\nbody\r\n..\r\n.\r\n"},
        {"pieces 100, 3 and 2", {hundred, "abc", "\r\n"}, hundred + "abc\r\n.\r\n"},
        {"pieces 100, 3 and 2, no line end",
         {hundred, "a\r\n", "bc"},
         hundred + "a\r\nbc\r\n.\r\n"},
        {"LF line ends", {"S: a\n\nline\n"}, "S: a\r\n\r\nline\r\n.\r\n"},
        {"empty message", {""}, ".\r\n"},
    };
    LogIn();
    for (const TTerminatorCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string body;
        for (const std::string& p : c.Pieces) body += p;
        const std::string head =
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        TReply reply;
        reply.Bytes = head + body;
        // The head, then each piece of the body.
        size_t at = head.size();
        for (const std::string& p : c.Pieces) {
            reply.Cuts.push_back(at);
            at += p.size();
        }
        reply.End = body.empty() ? TEnd::Close : TEnd::Keep;  // an empty message ends at the close
        reply.PauseMs = 40;
        Peer.Add(reply);
        EXPECT_EQ(Ask(Bridge, "RETR 2"), "+OK 200 octets\r\n");
        EXPECT_EQ(Bridge.Client.ReadUntil(c.Sent), c.Sent);
        // Nothing more: the next reply comes straight after.
        EXPECT_EQ(Ask(Bridge, "NOOP"), "+OK\r\n");
    }
    const std::vector<std::string> requests = Peer.Requests();
    ASSERT_EQ(requests.size(), 3u + std::size(cases));
    EXPECT_EQ(requests[3].substr(0, requests[3].find("\r\n")), "GET /f/inbox/m2 HTTP/1.1");
    const std::vector<std::string> texts = Bridge.StatusTexts();
    ASSERT_EQ(texts.size(), 4u + std::size(cases));
    EXPECT_EQ(texts[4], kStatusReceiving);
}

TEST_F(RetrieveTest, DotStuffingAcrossPieces) {
    LogIn();
    const std::string body = "A: 1\r\n\r\n.first\r\n..second\r\n.\r\nlast\r";
    const std::string sent = "A: 1\r\n\r\n..first\r\n...second\r\n..\r\nlast\r\n.\r\n";
    // Cuts right before and after dots and between CR and LF.
    const std::string head =
        HttpResponse(200, body).substr(0, HttpResponse(200, body).size() - body.size());
    const size_t b = head.size();
    Peer.Add(TReply{head + body, TEnd::Keep, {b, b + 8, b + 15, b + 16, b + 28}, false, 40});
    EXPECT_EQ(Ask(Bridge, "RETR 1"), "+OK 100 octets\r\n");
    EXPECT_EQ(Bridge.Client.ReadUntil("\r\n.\r\n"), sent);
}

TEST_F(RetrieveTest, TopCounts) {
    const std::string message =
        "From: a@b\r\nSubject: s\r\n\r\nline 1\r\n.line 2\r\nline 3\r\nline 4\r\n";
    struct TTopCase {
        std::string Command;
        std::string Sent;
    };
    const TTopCase cases[] = {
        {"TOP 1 0", "From: a@b\r\nSubject: s\r\n\r\n.\r\n"},
        {"TOP 1", "From: a@b\r\nSubject: s\r\n\r\n.\r\n"},
        {"TOP 1 2", "From: a@b\r\nSubject: s\r\n\r\nline 1\r\n..line 2\r\n.\r\n"},
        {"TOP 1 99999999",
         "From: a@b\r\nSubject: s\r\n\r\nline 1\r\n..line 2\r\nline 3\r\nline 4\r\n.\r\n"},
    };
    LogIn();
    for (const TTopCase& c : cases) {
        SCOPED_TRACE(c.Command);
        // The header block and the body in separate pieces: the count, not
        // the network's split, decides what the client gets.
        const std::string response = HttpResponse(200, message);
        Peer.Add(TReply{response, TEnd::Keep, {response.size() - 30}, false, 40});
        EXPECT_EQ(Ask(Bridge, c.Command), "+OK\r\n");
        EXPECT_EQ(Bridge.Client.ReadUntil("\r\n.\r\n"), c.Sent);
        EXPECT_EQ(Ask(Bridge, "NOOP"), "+OK\r\n");
    }
    const std::vector<std::string> requests = Peer.Requests();
    ASSERT_EQ(requests.size(), 3u + std::size(cases));
    for (size_t i = 3; i < requests.size(); ++i)
        EXPECT_EQ(requests[i].substr(0, requests[i].find("\r\n")), "GET /f/inbox/m1 HTTP/1.1");
    // TOP sends no status text.
    EXPECT_EQ(Bridge.StatusTexts().size(), 4u);
}

TEST_F(RetrieveTest, IntermediateBodiesNeverReachTheClient) {
    LogIn();
    // A challenge answered by a retry, then a redirect that is followed.
    Peer.Add(HttpResponse(401, "CHALLENGE PAGE\r\n", "WWW-Authenticate: Basic realm=\"m\"\r\n"));
    Peer.Add(
        HttpResponse(302, "MOVED PAGE\r\n", "Location: " + Peer.Url("/elsewhere/m1") + "\r\n"));
    Peer.Add(HttpResponse(200, "Subject: real\r\n\r\nreal body\r\n"));
    EXPECT_EQ(Ask(Bridge, "RETR 1"), "+OK 100 octets\r\n");
    EXPECT_EQ(Bridge.Client.ReadUntil("\r\n.\r\n"), "Subject: real\r\n\r\nreal body\r\n.\r\n");
    EXPECT_EQ(Ask(Bridge, "NOOP"), "+OK\r\n");
    ASSERT_EQ(Peer.Requests().size(), 6u);
    EXPECT_EQ(Peer.Requests()[5].substr(0, 28), "GET /elsewhere/m1 HTTP/1.1\r\n");
}

TEST_F(RetrieveTest, ErrorStatusRelaysNothingAndCloses) {
    LogIn();
    Peer.Add(HttpResponse(404, "<html>Not found</html>\r\n"));
    EXPECT_EQ(Ask(Bridge, "RETR 3"), "+OK 300 octets\r\n");
    std::string rest;
    EXPECT_TRUE(Bridge.Client.ReadUntilClosed(rest)) << "the session did not close the connection";
    EXPECT_EQ(rest, "");
    EXPECT_TRUE(Bridge.WaitEnded());
}

TEST_F(RetrieveTest, BrokenTransferCloses) {
    const std::string partial = "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nSubject: half\r\n";
    for (bool reset : {true, false}) {
        SCOPED_TRACE(reset ? "reset" : "orderly close before the length");
        THttpPeer peer;
        UseSettings(peer.Url("/svcs/hotmail/httpmail.asp"));
        peer.AddLogin({100});
        peer.Add(TReply{partial, reset ? TEnd::Reset : TEnd::Close, {}, false, 100});
        TBridge bridge;
        ASSERT_TRUE(bridge.LogIn("alice", "secret"));
        EXPECT_EQ(Ask(bridge, "RETR 1"), "+OK 100 octets\r\n");
        std::string rest;
        EXPECT_TRUE(bridge.Client.ReadUntilClosed(rest))
            << "the session did not close the connection";
        // What came is relayed; no terminator follows.
        EXPECT_EQ(rest, "Subject: half\r\n");
        EXPECT_TRUE(bridge.WaitEnded());
        EXPECT_EQ(bridge.FinishReason.load(), 3);
    }
}

// TOP stops reading once it has its lines: the rest of a long message is
// never waited for.
TEST_F(RetrieveTest, TopStopsReadingAtItsLines) {
    LogIn();
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n";
    Peer.Add(TReply{head + "Subject: long\r\n\r\nfirst\r\nsecond\r\nthird",
                    TEnd::Keep,
                    {head.size()},
                    false,
                    20});
    EXPECT_EQ(Ask(Bridge, "TOP 1 2"), "+OK\r\n");
    EXPECT_EQ(Bridge.Client.ReadUntil("\r\n.\r\n"),
              "Subject: long\r\n\r\nfirst\r\nsecond\r\n.\r\n");
    // The next fetch runs on a new connection.
    Peer.Add(HttpResponse(200, "Subject: next\r\n\r\nbody\r\n"));
    EXPECT_EQ(Ask(Bridge, "RETR 2"), "+OK 200 octets\r\n");
    EXPECT_EQ(Bridge.Client.ReadUntil("\r\n.\r\n"), "Subject: next\r\n\r\nbody\r\n.\r\n");
}

// TOP keeps the connection to the web server: the rest of a small message
// is read out behind the reply, so a session's TOPs (and what follows them)
// share one connection, however the answers come.
namespace {

std::string SmallMessage(int number) {
    std::string message = "From: a@b\r\nSubject: message " + std::to_string(number) + "\r\n\r\n";
    for (int line = 1; line <= 30; ++line)
        message +=
            "body line " + std::to_string(line) + " of message " + std::to_string(number) + "\r\n";
    return message;
}

// What TOP gives for such a message: the header block, then that many
// body lines, then the terminator.
std::string TopOf(const std::string& message, int lines) {
    size_t end = message.find("\r\n\r\n") + 4;
    for (int i = 0; i < lines; ++i) end = message.find("\r\n", end) + 2;
    return message.substr(0, end) + ".\r\n";
}

std::string ChunkOf(const std::string& data) {
    std::ostringstream size;
    size << std::hex << data.size();
    return size.str() + "\r\n" + data + "\r\n";
}

struct TAnswerForm {
    const char* Name;
    TReply (*Make)(const std::string& message);
};

const TAnswerForm kAnswerForms[] = {
    {"by length, whole",
     [](const std::string& m) {
         return TReply{HttpResponse(200, m), TEnd::Keep, {}, false, 0};
     }},
    {"by length, the body after the header block",
     [](const std::string& m) {
         const std::string response = HttpResponse(200, m);
         const size_t headerBlock = response.find("\r\n\r\n") + 4 + m.find("\r\n\r\n") + 4;
         return TReply{response, TEnd::Keep, {headerBlock}, false, 40};
     }},
    {"chunked, the body after the header block",
     [](const std::string& m) {
         const size_t split = m.find("\r\n\r\n") + 4;
         const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
         const std::string first = head + ChunkOf(m.substr(0, split));
         return TReply{
             first + ChunkOf(m.substr(split, 200)) + ChunkOf(m.substr(split + 200)) + "0\r\n\r\n",
             TEnd::Keep,
             {first.size()},
             false,
             40};
     }},
};

}  // namespace

TEST(RetrieveConnections, TopsOfSmallMessagesShareOneConnection) {
    TWatchdog watchdog;
    for (const TAnswerForm& form : kAnswerForms) {
        SCOPED_TRACE(form.Name);
        THttpPeer peer;
        UseSettings(peer.Url("/svcs/hotmail/httpmail.asp"));
        std::vector<std::string> messages;
        std::vector<int> sizes;
        for (int n = 1; n <= 4; ++n) {
            messages.push_back(SmallMessage(n));
            sizes.push_back(int(messages.back().size()));
        }
        peer.AddLogin(sizes);
        TBridge bridge;
        ASSERT_TRUE(bridge.LogIn("alice", "secret"));
        const int lines[] = {0, 1, 0, 2};
        for (int n = 1; n <= 4; ++n) {
            peer.Add(form.Make(messages[n - 1]));
            EXPECT_EQ(Ask(bridge, "TOP " + std::to_string(n) + " " + std::to_string(lines[n - 1])),
                      "+OK\r\n");
            const std::string want = TopOf(messages[n - 1], lines[n - 1]);
            EXPECT_EQ(bridge.Client.ReadUntil("\r\n.\r\n"), want);
        }
        // And the whole message after them.
        peer.Add(form.Make(messages[0]));
        EXPECT_EQ(Ask(bridge, "RETR 1"), "+OK " + std::to_string(sizes[0]) + " octets\r\n");
        EXPECT_EQ(bridge.Client.ReadUntil("\r\n.\r\n"), messages[0] + ".\r\n");
        EXPECT_EQ(Ask(bridge, "NOOP"), "+OK\r\n");
        ASSERT_EQ(peer.Requests().size(), 3u + 5u);
        EXPECT_EQ(peer.Accepted(), 1) << "the log-in, four TOPs and a RETR on one connection";
    }
}

// Only a TOP whose message has more left than is worth reading costs the
// connection; the next command opens a new one, which is kept again.
TEST(RetrieveConnections, OnlyATopOfALargeMessageCostsTheConnection) {
    TWatchdog watchdog;
    THttpPeer peer;
    UseSettings(peer.Url("/svcs/hotmail/httpmail.asp"));
    // A message of a megabyte, of which the server has sent the start when
    // TOP has its lines.
    const std::string start = "From: a@b\r\nSubject: large\r\n\r\nfirst\r\nsecond\r\n";
    const std::string small = SmallMessage(2);
    peer.AddLogin({1 << 20, int(small.size())});
    TBridge bridge;
    ASSERT_TRUE(bridge.LogIn("alice", "secret"));
    peer.Add(TReply{
        "HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\n" + start, TEnd::Keep, {}, false, 0});
    EXPECT_EQ(Ask(bridge, "TOP 1 1"), "+OK\r\n");
    EXPECT_EQ(bridge.Client.ReadUntil("\r\n.\r\n"), TopOf(start, 1));
    peer.Add(kAnswerForms[1].Make(small));
    EXPECT_EQ(Ask(bridge, "TOP 2 0"), "+OK\r\n");
    EXPECT_EQ(bridge.Client.ReadUntil("\r\n.\r\n"), TopOf(small, 0));
    peer.Add(HttpResponse(200, small));
    EXPECT_EQ(Ask(bridge, "RETR 2"), "+OK " + std::to_string(small.size()) + " octets\r\n");
    EXPECT_EQ(bridge.Client.ReadUntil("\r\n.\r\n"), small + ".\r\n");
    ASSERT_EQ(peer.Requests().size(), 3u + 3u);
    EXPECT_EQ(peer.Accepted(), 2);
}

// A server that ends its connections after a number of requests (Apache
// does after 100), saying so or not: the TOP that got the last answer of a
// connection is whole, and the next one opens a new connection.
TEST(RetrieveConnections, AServerThatClosesAfterSomeRequestsIsReconnectedTo) {
    TWatchdog watchdog;
    for (bool announced : {true, false}) {
        SCOPED_TRACE(announced ? "with Connection: close" : "closed without a word");
        THttpPeer peer;
        UseSettings(peer.Url("/svcs/hotmail/httpmail.asp"));
        std::vector<std::string> messages;
        std::vector<int> sizes;
        for (int n = 1; n <= 6; ++n) {
            messages.push_back(SmallMessage(n));
            sizes.push_back(int(messages.back().size()));
        }
        peer.AddLogin(sizes);
        TBridge bridge;
        ASSERT_TRUE(bridge.LogIn("alice", "secret"));
        for (int n = 1; n <= 6; ++n) {
            // Every second answer is its connection's last.
            const bool last = n % 2 == 0;
            const std::string& m = messages[n - 1];
            const std::string response =
                HttpResponse(200, m, last && announced ? "Connection: close\r\n" : "");
            const size_t headerBlock = response.find("\r\n\r\n") + 4 + m.find("\r\n\r\n") + 4;
            peer.Add(TReply{response, last ? TEnd::Close : TEnd::Keep, {headerBlock}, false, 40});
            EXPECT_EQ(Ask(bridge, "TOP " + std::to_string(n) + " 1"), "+OK\r\n");
            EXPECT_EQ(bridge.Client.ReadUntil("\r\n.\r\n"), TopOf(m, 1));
        }
        EXPECT_EQ(Ask(bridge, "NOOP"), "+OK\r\n");
        EXPECT_EQ(peer.Requests().size(), 3u + 6u);
        // The log-in and two TOPs, then two TOPs twice more.
        EXPECT_EQ(peer.Accepted(), 3);
        EXPECT_EQ(bridge.FinishReason.load(), -1);
    }
}

// The rest of a TOP's message never comes: the next TOP waits for it only
// until the fetch's time-out check gives up on that server's silence, then
// goes on a new connection; nothing is lost and the session goes on.
TEST(RetrieveConnections, ARestThatStallsLeavesTheNextTopAFreshConnection) {
    TWatchdog watchdog;
    testutil::TTestClock clock;
    testutil::TLogCapture log;
    THttpPeer peer;
    UseSettings(peer.Url("/svcs/hotmail/httpmail.asp"));
    const std::string first = SmallMessage(1);
    const std::string second = SmallMessage(2);
    peer.AddLogin({int(first.size()), int(second.size())});
    // The head announces the whole message; the header block alone comes.
    const std::string headerBlock = first.substr(0, first.find("\r\n\r\n") + 4);
    peer.Add(TReply{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(first.size()) +
                        "\r\n\r\n" + headerBlock,
                    TEnd::Keep,
                    {},
                    false,
                    0});
    peer.Add(HttpResponse(200, second));
    TBridge bridge(300);
    ASSERT_TRUE(bridge.LogIn("alice", "secret"));
    EXPECT_EQ(Ask(bridge, "TOP 1 0"), "+OK\r\n");
    EXPECT_EQ(bridge.Client.ReadUntil("\r\n.\r\n"), TopOf(first, 0));
    EXPECT_EQ(Ask(bridge, "TOP 2 0"), "+OK\r\n");
    // Past the silence the fetch allows its server, within the session's
    // own idle limit.
    clock.Advance(61 * 1000);
    EXPECT_EQ(bridge.Client.ReadUntil("\r\n.\r\n"), TopOf(second, 0));
    EXPECT_EQ(Ask(bridge, "NOOP"), "+OK\r\n");
    EXPECT_EQ(peer.Accepted(), 2);
    EXPECT_TRUE(log.ContainsPart("no more of an answer from"));
    EXPECT_EQ(bridge.FinishReason.load(), -1);
}

// A fetch that takes longer than the session's time-out is activity, not an
// idle client; an idle client still times out.
TEST(RetrieveTimeout, RelayedPiecesKeepTheSessionAlive) {
    TWatchdog watchdog;
    // The session's ticks come from the test: every piece the peer sends
    // moves them on by 450 ms, so the nine pieces of the message span 4 s
    // against a time-out of 1 s. A session one piece behind still sees less
    // than a second since its last activity.
    testutil::TTestClock clock;
    THttpPeer peer;
    UseSettings(peer.Url("/svcs/hotmail/httpmail.asp"));
    peer.AddLogin({100});
    std::string body;
    std::vector<size_t> cuts;
    for (int i = 0; i < 8; ++i) {
        cuts.push_back(body.size());
        body += "line " + std::to_string(i) + "\r\n";
    }
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    for (size_t& cut : cuts) cut += head.size();
    peer.Add(TReply{head + body, TEnd::Keep, cuts, false, 50});
    peer.OnPieceSent = [&] { clock.Advance(450); };
    TBridge bridge(1);
    ASSERT_TRUE(bridge.LogIn("alice", "secret"));
    ASSERT_TRUE(bridge.Client.Send("RETR 1\r\n"));
    EXPECT_EQ(bridge.Client.ReadUntil(".\r\n"), "+OK 100 octets\r\n" + body + ".\r\n");
    EXPECT_EQ(bridge.FinishReason.load(), -1);
    // Idle past the time-out.
    clock.Advance(2000);
    std::string rest;
    EXPECT_TRUE(bridge.Client.ReadUntilClosed(rest)) << "an idle session must time out";
    EXPECT_TRUE(bridge.WaitEnded());
    EXPECT_EQ(bridge.FinishReason.load(), 4);
}

// A POP3 client that stops reading: the session stops reading from the web
// server once about a megabyte waits for the client, and reads on when the
// client drains it. What it holds stays bounded whatever the message's size,
// and the client still gets every octet in order.
TEST(RetrieveBackPressure, AStalledClientHoldsTheRelayAndGetsEveryOctet) {
    TWatchdog watchdog;
    THttpPeer peer;
    UseSettings(peer.Url("/svcs/hotmail/httpmail.asp"));
    constexpr size_t kMessageOctets = 24 << 20;
    std::string message = "Subject: large\r\n\r\n";
    std::string relayed = message;
    for (int line = 0; message.size() < kMessageOctets; ++line) {
        // Every 97th line starts with a dot, which the relay doubles.
        const std::string text = (line % 97 == 0 ? "." : "") +
                                 std::string(70, char('a' + line % 26)) + std::to_string(line) +
                                 "\r\n";
        message += text;
        relayed += (line % 97 == 0 ? "." : "") + text;
    }
    TBridge bridge;
    StartRetrieveOfOne(bridge, peer, message);
    if (HasFatalFailure()) return;

    // The client reads nothing more: the relay must pause.
    ASSERT_TRUE(testutil::PumpUntil([&] { return bridge.Relay.Pauses.load() > 0; }))
        << "the relay never paused; pieces so far: " << bridge.Relay.Pieces.load();
    const int piecesAtPause = bridge.Relay.Pieces.load();

    std::string got = bridge.Client.ReadUntil("\r\n.\r\n", 30000);
    ASSERT_EQ(got.size(), relayed.size() + 3) << "the message was cut short or grew";
    EXPECT_TRUE(got == relayed + ".\r\n") << "the relayed octets differ";
    EXPECT_GT(bridge.Relay.Pieces.load(), piecesAtPause) << "reading never resumed";
    // The bound: the pause limit plus one piece read from the web server
    // (256 KiB), with room for the dots added.
    EXPECT_LE(bridge.Relay.MaxPendingSend.load(), size_t(1 << 20) + size_t(280 << 10));

    // The session goes on serving commands.
    EXPECT_EQ(Ask(bridge, "NOOP"), "+OK\r\n");
}

// A client that leaves in the middle of a long relay: the session ends as a
// broken connection, at once, whether the leave is seen by the sending or by
// the reading; nothing is moved on the service.
TEST(RetrieveBackPressure, AClientThatLeavesMidRelayEndsTheSession) {
    TWatchdog watchdog;
    THttpPeer peer;
    UseSettings(peer.Url("/svcs/hotmail/httpmail.asp"));
    std::string message = "Subject: large\r\n\r\n";
    while (message.size() < (16u << 20)) message.append(78, 'm').append("\r\n");
    TBridge bridge;
    StartRetrieveOfOne(bridge, peer, message);
    if (HasFatalFailure()) return;
    ASSERT_GT(bridge.Client.ReadUntil("mmmm\r\n").size(), 0u);
    bridge.Client.Close();
    EXPECT_TRUE(bridge.WaitEnded());
    EXPECT_EQ(bridge.FinishReason.load(), 3);
    for (const std::string& request : peer.Requests())
        EXPECT_NE(request.rfind("MOVE", 0), 0u) << request.substr(0, request.find('\r'));
}
