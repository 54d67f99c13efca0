// The HTTP client's exchanges against the scripted peer: the keep-alive
// decision, bodies by length, chunked and up to the close, early
// completions, redirects, retries, and what the owner is told.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/common/HttpPeer.h"
#include "tests/common/LogCapture.h"
#include "tests/common/System.h"
#include "tests/common/Wait.h"
#include "tests/httpcli/client_recorder.h"

namespace {

using httptest::TRecorder;
using testutil::PumpUntil;
using testutil::Serving;
using testutil::Settle;
using testutil::TEnd;
using testutil::THttpPeer;
using testutil::TReply;

class ClientFlow : public testing::Test {
  protected:
    // Starts a request and waits until the exchange has ended (completed or
    // failed for good).
    bool Run(uint8_t method, const std::string& url, const std::string& body = "") {
        const size_t before = Ended();
        client.SendRequest(method, url, body);
        return PumpUntil([&] { return Ended() > before; }, 10000, Serving({&peer}));
    }
    size_t Ended() const {
        size_t n = 0;
        for (const auto& r : recorder.Reports) {
            n += (r.Kind == THttpReport::Completed || r.Kind == THttpReport::Failed) ? 1 : 0;
        }
        return n;
    }
    std::vector<THttpReport> Kinds() const {
        std::vector<THttpReport> kinds;
        for (const auto& r : recorder.Reports) kinds.push_back(r.Kind);
        return kinds;
    }
    THttpPeer peer;
    THTTPClient client;
    TRecorder recorder{client};
};

// ---------------------------------------------------------------------------
// Keep-alive
// ---------------------------------------------------------------------------

struct TKeepCase {
    const char* Name;
    std::string Reply;
    bool Kept;
};

class KeepAlive : public ClientFlow, public testing::WithParamInterface<TKeepCase> {};

TEST_P(KeepAlive, Decision) {
    peer.Add(GetParam().Reply);
    peer.Add("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n2");
    ASSERT_TRUE(Run(kMethodGet, peer.Url("/1")));
    EXPECT_EQ(client.Handle != plat::kInvalidSocket, GetParam().Kept);
    ASSERT_TRUE(Run(kMethodGet, peer.Url("/2")));
    EXPECT_EQ(peer.Accepted(), GetParam().Kept ? 1 : 2);
    EXPECT_EQ(recorder.Count(kReasonCompleted), 2u);
    EXPECT_EQ(recorder.Count(kReasonNetworkError), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    ClientFlow, KeepAlive,
    testing::Values(
        TKeepCase{"Http10", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\n1", false},
        TKeepCase{"Http10KeepAliveHeader",
                  "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 1\r\n\r\n1", false},
        TKeepCase{"ConnectionClose",
                  "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 1\r\n\r\n1", false},
        TKeepCase{"ConnectionCloseAnyCaseAndBlanks",
                  "HTTP/1.1 200 OK\r\nconnection:   CLOSE  \r\nContent-Length: 1\r\n\r\n1", false},
        TKeepCase{"Http11", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n1", true},
        TKeepCase{"Http11KeepAlive",
                  "HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 1\r\n\r\n1", true},
        TKeepCase{"Http11Chunked",
                  "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\n1\r\n0\r\n\r\n", true},
        // Bytes after the announced length: the connection is not reused.
        TKeepCase{"LeftOverBytes", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n1extra", false},
        TKeepCase{"ChunkedLeftOver",
                  "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\n1\r\n0\r\n\r\nX",
                  false},
        TKeepCase{"NoContentAtHead", "HTTP/1.1 204 No Content\r\n\r\n", true}),
    [](const auto& info) { return std::string(info.param.Name); });

// Windows hands on a read event that was posted before a receive emptied the
// socket: on an idle kept connection such an event, with no byte behind it,
// must not cost the connection.
TEST_F(ClientFlow, AReadEventWithoutBytesKeepsTheIdleConnection) {
    peer.Add("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n1");
    peer.Add("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n2");
    ASSERT_TRUE(Run(kMethodGet, peer.Url("/1")));
    ASSERT_NE(client.Handle, plat::kInvalidSocket);
    // The event as the system would post it for the client's socket.
    ASSERT_TRUE(plat::PostMessage(client.Window, kMsgSocket, plat::WParam(uint32_t(client.Handle)),
                                  plat::kEventRead));
    Settle(Serving({&peer}));
    ASSERT_TRUE(Run(kMethodGet, peer.Url("/2")));
    EXPECT_EQ(peer.Accepted(), 1);
    EXPECT_EQ(client.Body.Text, "2");
    EXPECT_EQ(recorder.Count(kReasonNetworkError), 0u);
}

TEST_F(ClientFlow, ProxiedRequestsNeverKeepTheConnection) {
    client.RequestHeaders.ProxyServer = "127.0.0.1";
    client.RequestHeaders.ProxyPort = peer.Port();
    peer.Add("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n1");
    peer.Add("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n2");
    ASSERT_TRUE(Run(kMethodGet, "http://mail.example.test/1"));
    EXPECT_EQ(client.Handle, plat::kInvalidSocket);
    ASSERT_TRUE(Run(kMethodGet, "http://mail.example.test/2"));
    EXPECT_EQ(peer.Accepted(), 2);
    EXPECT_EQ(client.Body.Text, "2");
}

// ---------------------------------------------------------------------------
// Bodies
// ---------------------------------------------------------------------------

const std::string kChunked =
    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n5\r\nworld\r\n0\r\n\r\n";

TEST_F(ClientFlow, ChunkedBodyCutAtEveryByteCompletesOnce) {
    peer.ReadsSeen = [this] { return recorder.Reads; };
    for (size_t cut = 0; cut < kChunked.size(); ++cut) {
        SCOPED_TRACE("cut " + std::to_string(cut));
        recorder.Reports.clear();
        recorder.Pieces.clear();
        TReply reply{kChunked, TEnd::Keep, {}, false};
        if (cut > 0) reply.Cuts = {cut};
        peer.Add(reply);
        ASSERT_TRUE(Run(kMethodGet, peer.Url("/c")));
        Settle(Serving({&peer}));
        ASSERT_EQ(recorder.Reports.size(), 1u);
        EXPECT_EQ(recorder.Reports[0].Reason, kReasonCompleted);
        EXPECT_EQ(client.Body.Text, "helloworld");
        EXPECT_EQ(recorder.Data(), "helloworld");
        EXPECT_EQ(client.Chunked, true);
    }
}

TEST_F(ClientFlow, ChunkedBodyByteByByte) {
    peer.ReadsSeen = [this] { return recorder.Reads; };
    peer.Add(TReply{kChunked, TEnd::Keep, {}, true});
    ASSERT_TRUE(Run(kMethodGet, peer.Url("/c")));
    EXPECT_EQ(recorder.Reports.size(), 1u);
    EXPECT_EQ(client.Body.Text, "helloworld");
    EXPECT_EQ(recorder.Data(), "helloworld");
    // The data came piece by piece, never a size line among it.
    EXPECT_EQ(recorder.Pieces.size(), 10u);
    EXPECT_GE(recorder.Reads, static_cast<int>(kChunked.size()));
}

TEST_F(ClientFlow, ContentLengthBodyByteByByte) {
    peer.ReadsSeen = [this] { return recorder.Reads; };
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello world";
    peer.Add(TReply{reply, TEnd::Keep, {}, true});
    ASSERT_TRUE(Run(kMethodGet, peer.Url("/l")));
    EXPECT_EQ(recorder.Reports.size(), 1u);
    EXPECT_EQ(client.Body.Text, "hello world");
    EXPECT_EQ(recorder.Pieces.size(), 11u);
    EXPECT_NE(client.Handle, plat::kInvalidSocket);
}

// A body that is only relayed: OnData gets all of it, piece by piece, and
// Body keeps none of it, however the body is framed.
struct TRelayedCase {
    const char* Name;
    std::vector<TReply> Replies;
    std::string Data;
};

class RelayedBody : public ClientFlow, public testing::WithParamInterface<TRelayedCase> {};

TEST_P(RelayedBody, GoesToOnDataOnly) {
    peer.ReadsSeen = [this] { return recorder.Reads; };
    for (const TReply& reply : GetParam().Replies) peer.Add(reply);
    client.KeepBody = false;
    size_t largestKept = 0;
    const THttpDataEvent record = client.OnData;
    client.OnData = [&](THTTPClient* c, std::string& piece) {
        largestKept = std::max(largestKept, c->Body.Size());
        record(c, piece);
    };
    ASSERT_TRUE(Run(kMethodGet, peer.Url("/m")));
    ASSERT_TRUE(recorder.Completed());
    EXPECT_EQ(recorder.Data(), GetParam().Data);
    EXPECT_EQ(largestKept, 0u);
    EXPECT_EQ(client.Body.Size(), 0u);
    EXPECT_EQ(client.BodyOctets(), GetParam().Data.size());
    EXPECT_EQ(client.ByteCount, GetParam().Data.size());
}

INSTANTIATE_TEST_SUITE_P(
    ClientFlow, RelayedBody,
    testing::Values(
        TRelayedCase{"ByLength",
                     {TReply{"HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello world",
                             TEnd::Keep,
                             {40, 43},
                             false}},
                     "hello world"},
        TRelayedCase{
            "ByLengthByteByByte",
            {TReply{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", TEnd::Keep, {}, true}},
            "hello"},
        TRelayedCase{"Chunked", {TReply{kChunked, TEnd::Keep, {52, 60}, false}}, "helloworld"},
        TRelayedCase{"UpToTheClose",
                     {TReply{"HTTP/1.1 200 OK\r\n\r\nto the close", TEnd::Close, {21}, false}},
                     "to the close"},
        TRelayedCase{
            "AfterAFollowedRedirect",
            {TReply{"HTTP/1.1 302 Found\r\nLocation: /n\r\nContent-Length: 5\r\n\r\nmoved",
                    TEnd::Keep,
                    {},
                    false},
             TReply{"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nhere", TEnd::Keep, {}, false}},
            "here"}),
    [](const testing::TestParamInfo<TRelayedCase>& info) { return std::string(info.param.Name); });

// The owner pauses reading from inside OnData: nothing more arrives until it
// resumes, and then the rest comes in order.
TEST_F(ClientFlow, PausedReadingDeliversNothingUntilResumed) {
    std::string body;
    for (int i = 0; i < 4000; ++i) body += "line " + std::to_string(i) + "\r\n";
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    // The second piece goes out once the first has been read, so it waits
    // in the network while reading is paused.
    peer.ReadsSeen = [this] { return recorder.Reads; };
    peer.Add(TReply{head + body, TEnd::Keep, {head.size() + 1000, head.size() + 2000}, false});
    client.KeepBody = false;
    const THttpDataEvent record = client.OnData;
    client.OnData = [&](THTTPClient* c, std::string& piece) {
        record(c, piece);
        if (recorder.Pieces.size() == 1) c->PauseReading();
    };
    client.SendRequest(kMethodGet, peer.Url("/p"), "");
    ASSERT_TRUE(PumpUntil([&] { return !recorder.Pieces.empty(); }, 10000, Serving({&peer})));
    EXPECT_TRUE(client.ReadingPaused());
    // A while of serving the peer (which sends the second piece) and the
    // client's events: nothing may be delivered meanwhile.
    PumpUntil([] { return false; }, 100, Serving({&peer}));
    Settle(Serving({&peer}));
    EXPECT_EQ(recorder.Pieces.size(), 1u) << "data came while paused";
    EXPECT_FALSE(recorder.Completed());
    ASSERT_LT(recorder.Data().size(), body.size()) << "the first read took the whole body";
    client.ResumeReading();
    EXPECT_FALSE(client.ReadingPaused());
    ASSERT_TRUE(PumpUntil([&] { return recorder.Completed(); }, 10000, Serving({&peer})));
    EXPECT_EQ(recorder.Data(), body);
}

TEST_F(ClientFlow, BodyUpToAnOrderlyCloseGivesReason3ThenReason1) {
    peer.Add("HTTP/1.1 200 OK\r\n\r\nall of it", TEnd::Close);
    ASSERT_TRUE(Run(kMethodGet, peer.Url("/close")));
    ASSERT_EQ(recorder.Reports.size(), 2u);
    EXPECT_EQ(recorder.Reports[0].Reason, kReasonNetworkError);
    EXPECT_EQ(recorder.Reports[0].Kind, THttpReport::BeforeCompletion);
    EXPECT_EQ(recorder.Reports[1].Reason, kReasonCompleted);
    EXPECT_EQ(recorder.Reports[1].Body, "all of it");
    EXPECT_EQ(client.Handle, plat::kInvalidSocket);
}

TEST_F(ClientFlow, BodyUpToAResetIsANetworkErrorOnly) {
    if (testutil::UnderWine())
        GTEST_SKIP() << "wine closes a socket with a zero linger time in order, without a reset";
    peer.Add("HTTP/1.1 200 OK\r\n\r\npartial", TEnd::Reset);
    ASSERT_TRUE(Run(kMethodGet, peer.Url("/reset")));
    Settle(Serving({&peer}));
    ASSERT_EQ(recorder.Reports.size(), 1u);
    EXPECT_EQ(recorder.Reports[0].Reason, kReasonNetworkError);
    EXPECT_EQ(recorder.Reports[0].Kind, THttpReport::Failed);
    EXPECT_TRUE(recorder.Reports[0].Kind == THttpReport::Failed);
    EXPECT_EQ(recorder.Count(kReasonCompleted), 0u);
}

TEST_F(ClientFlow, CloseBeforeTheAnnouncedLengthIsAFailure) {
    peer.Add("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort", TEnd::Close);
    ASSERT_TRUE(Run(kMethodGet, peer.Url("/short")));
    Settle(Serving({&peer}));
    ASSERT_EQ(recorder.Reports.size(), 1u);
    EXPECT_EQ(recorder.Reports[0].Kind, THttpReport::Failed);
    EXPECT_EQ(client.Body.Text, "short");
}

TEST_F(ClientFlow, HeadEndingInLfLfIsNeverRecognised) {
    peer.Add("HTTP/1.1 200 OK\nContent-Length: 2\n\nhi", TEnd::Keep);
    client.SendRequest(kMethodGet, peer.Url("/lf"), "");
    // The client has read the whole reply (it came in one piece).
    ASSERT_TRUE(
        PumpUntil([&] { return recorder.Reads > 0 && peer.Idle(); }, 10000, Serving({&peer})));
    Settle(Serving({&peer}));
    EXPECT_TRUE(recorder.Reports.empty());
    EXPECT_FALSE(client.HeadReceived);
    EXPECT_TRUE(client.ExchangeActive());
}

TEST_F(ClientFlow, HeadEndingInLfLfEndsByTheClose) {
    peer.Add("HTTP/1.1 200 OK\nContent-Length: 2\n\nhi", TEnd::Close);
    ASSERT_TRUE(Run(kMethodGet, peer.Url("/lf")));
    Settle(Serving({&peer}));
    ASSERT_EQ(recorder.Reports.size(), 1u);
    EXPECT_EQ(recorder.Reports[0].Reason, kReasonNetworkError);
    EXPECT_EQ(recorder.Reports[0].Kind, THttpReport::Failed);
}

struct TNoBodyCase {
    const char* Name;
    uint8_t Method;
    std::string Reply;
    int32_t Status;
};

class NoBody : public ClientFlow, public testing::WithParamInterface<TNoBodyCase> {};

// The peer keeps the connection open and sends nothing more: the response
// must complete at its head.
TEST_P(NoBody, CompletesAtTheHead) {
    peer.Add(GetParam().Reply, TEnd::Keep);
    ASSERT_TRUE(Run(GetParam().Method, peer.Url("/n")));
    ASSERT_EQ(recorder.Reports.size(), 1u);
    EXPECT_EQ(recorder.Reports[0].Reason, kReasonCompleted);
    EXPECT_EQ(client.StatusCode, GetParam().Status);
    EXPECT_EQ(client.Body.Text, "");
    EXPECT_NE(client.Handle, plat::kInvalidSocket);
}

INSTANTIATE_TEST_SUITE_P(
    ClientFlow, NoBody,
    testing::Values(
        TNoBodyCase{"NotModified", kMethodGet, "HTTP/1.1 304 Not Modified\r\n\r\n", 304},
        TNoBodyCase{"NoContent", kMethodGet, "HTTP/1.1 204\r\n\r\n", 204},
        TNoBodyCase{"ContentLengthZero", kMethodPropfind,
                    "HTTP/1.1 207 Multi-Status\r\nContent-Length: 0\r\n\r\n", 207},
        TNoBodyCase{"AnswerToHead", kMethodHead, "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n",
                    200},
        TNoBodyCase{"InterimHeadSkipped", kMethodGet,
                    "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n", 204}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(ClientFlow, StatusLineWithoutReasonPhrase) {
    peer.Add("HTTP/1.1 204\r\n\r\n");
    ASSERT_TRUE(Run(kMethodGet, peer.Url("/s")));
    EXPECT_EQ(client.StatusCode, 204);
    EXPECT_EQ(client.StatusText, "204");
    EXPECT_EQ(client.ResponseVersion, "1.1");
}

// A length that does not fit leaves no way to tell where the body ends: the
// answer is refused rather than read up to the close.
TEST_F(ClientFlow, OversizedContentLengthFailsTheExchange) {
    peer.Add("HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\nbody", TEnd::Close);
    ASSERT_TRUE(Run(kMethodGet, peer.Url("/big")));
    EXPECT_EQ(Kinds(), (std::vector<THttpReport>{THttpReport::Failed}));
    EXPECT_EQ(recorder.Data(), "");
}

TEST_F(ClientFlow, OversizedChunkIsANetworkError) {
    peer.Add("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n100000000\r\nxx");
    ASSERT_TRUE(Run(kMethodGet, peer.Url("/chunk")));
    ASSERT_EQ(recorder.Reports.size(), 1u);
    EXPECT_EQ(recorder.Reports[0].Reason, kReasonNetworkError);
    EXPECT_EQ(recorder.Reports[0].Kind, THttpReport::Failed);
    EXPECT_EQ(client.Handle, plat::kInvalidSocket);
}

// ---------------------------------------------------------------------------
// Early completion
// ---------------------------------------------------------------------------

TEST_F(ClientFlow, GetUntilBlankLineStopsAtTheHeaderBlock) {
    peer.Add("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nSubject: x\r\nFrom: y\r\n\r\nbody",
             TEnd::Keep);
    ASSERT_TRUE(Run(kMethodGetUntilBlankLine, peer.Url("/top")));
    ASSERT_EQ(recorder.Reports.size(), 1u);
    EXPECT_EQ(recorder.Reports[0].Reason, kReasonCompleted);
    EXPECT_EQ(client.Body.Text, "Subject: x\r\nFrom: y\r\n\r\nbody");
    EXPECT_EQ(client.Handle, plat::kInvalidSocket);  // the rest is never read
}

TEST_F(ClientFlow, GetUntilBlankLineByteByByte) {
    peer.ReadsSeen = [this] { return recorder.Reads; };
    peer.Add(TReply{"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nA: 1\r\n\r\nbody text",
                    TEnd::Keep,
                    {},
                    true});
    ASSERT_TRUE(Run(kMethodGetUntilBlankLine, peer.Url("/top")));
    Settle(Serving({&peer}));
    ASSERT_EQ(recorder.Reports.size(), 1u);
    EXPECT_EQ(client.Body.Text, "A: 1\r\n\r\n");
    EXPECT_EQ(recorder.Data(), "A: 1\r\n\r\n");
}

TEST_F(ClientFlow, StopExchangeFromOnDataCompletesAndCloses) {
    peer.ReadsSeen = [this] { return recorder.Reads; };
    peer.Add(
        TReply{"HTTP/1.1 200 OK\r\nContent-Length: 30\r\n\r\nline1\r\nline2\r\nline3\r\nline4\r\n",
               TEnd::Keep,
               {40, 47},
               false});
    int pieces = 0;
    client.OnData = [&](THTTPClient* c, const std::string& piece) {
        recorder.Pieces.push_back(piece);
        if (++pieces == 2) c->StopExchange();
    };
    ASSERT_TRUE(Run(kMethodGet, peer.Url("/top")));
    Settle(Serving({&peer}));
    ASSERT_EQ(recorder.Reports.size(), 1u);
    EXPECT_EQ(recorder.Reports[0].Reason, kReasonCompleted);
    EXPECT_EQ(recorder.Pieces.size(), 2u);
    EXPECT_EQ(client.Handle, plat::kInvalidSocket);
    // The next request starts cleanly on a new connection.
    peer.ReadsSeen = nullptr;
    peer.Add("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    ASSERT_TRUE(Run(kMethodGet, peer.Url("/next")));
    EXPECT_EQ(client.Body.Text, "ok");
    EXPECT_EQ(peer.Accepted(), 2);
}

TEST_F(ClientFlow, StopExchangeWithoutAnExchangeDoesNothing) {
    client.StopExchange();
    EXPECT_TRUE(recorder.Reports.empty());
}

// ---------------------------------------------------------------------------
// Redirects
// ---------------------------------------------------------------------------

std::string Redirect(const std::string& location, const std::string& body = "moved") {
    return "HTTP/1.1 302 Found\r\nLocation: " + location +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST_F(ClientFlow, FifteenRedirectsAreFollowedAndTheSixteenthCompletes) {
    for (int i = 1; i <= 16; ++i)
        peer.Add(Redirect(peer.Url("/r" + std::to_string(i)), "b" + std::to_string(i)));
    ASSERT_TRUE(Run(kMethodPropfind, peer.Url("/start"), "<x/>"));
    ASSERT_EQ(peer.Requests().size(), 16u);
    EXPECT_EQ(peer.Requests()[15].substr(0, 24), "PROPFIND /r15 HTTP/1.1\r\n");
    EXPECT_NE(peer.Requests()[15].find("\r\n\r\n<x/>"), std::string::npos);
    EXPECT_EQ(recorder.Count(kReasonCompleted), 1u);
    EXPECT_EQ(client.StatusCode, 302);
    EXPECT_EQ(client.Body.Text, "b16");
    EXPECT_EQ(client.ResponseHeaders.Location, peer.Url("/r16"));
    EXPECT_EQ(client.RedirectCount, 0);
    // Only the response that ends the exchange reaches OnData.
    EXPECT_EQ(recorder.Data(), "b16");
}

TEST_F(ClientFlow, HeldBackBodyIsDeliveredWhenTheResponseEndsTheExchangeAfterAll) {
    // Taken for a redirect to follow when its head came, the response ends
    // the exchange once the limit is lowered: its body reaches OnData then.
    client.OnHeaders = [](THTTPClient* c) { c->MaxRedirects = 0; };
    peer.Add(Redirect("/next", "the body"));
    ASSERT_TRUE(Run(kMethodGet, peer.Url("/r")));
    EXPECT_EQ(peer.Requests().size(), 1u);
    EXPECT_EQ(client.StatusCode, 302);
    EXPECT_EQ(recorder.Pieces, std::vector<std::string>{"the body"});
}

TEST_F(ClientFlow, RelativeRedirectStaysOnTheConnection) {
    peer.Add(Redirect("/other"));
    peer.Add("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nhere");
    ASSERT_TRUE(Run(kMethodGet, peer.Url("/first")));
    ASSERT_EQ(peer.Requests().size(), 2u);
    EXPECT_EQ(peer.Requests()[1].substr(0, 21), "GET /other HTTP/1.1\r\n");
    EXPECT_EQ(peer.Accepted(), 1);
    EXPECT_EQ(client.Body.Text, "here");
    EXPECT_EQ(recorder.Data(), "here");
    EXPECT_EQ(Kinds(), std::vector<THttpReport>{THttpReport::Completed});
}

TEST_F(ClientFlow, RelativeRedirectAfterACloseGoesBackToTheSamePort) {
    peer.Add(
        "HTTP/1.1 302 Found\r\nLocation: /other\r\nConnection: close\r\nContent-Length: "
        "0\r\n\r\n");
    peer.Add("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nhere");
    ASSERT_TRUE(Run(kMethodGet, peer.Url("/first")));
    EXPECT_EQ(peer.Accepted(), 2);
    EXPECT_EQ(client.StatusCode, 200);
    EXPECT_EQ(client.RemotePort, peer.Port());
}

TEST_F(ClientFlow, LocationOnA201IsNotFollowed) {
    peer.Add("HTTP/1.1 201 Created\r\nLocation: /created\r\nContent-Length: 2\r\n\r\nok");
    ASSERT_TRUE(Run(kMethodGet, peer.Url("/make")));
    EXPECT_EQ(peer.Requests().size(), 1u);
    EXPECT_EQ(client.StatusCode, 201);
    EXPECT_EQ(client.ResponseHeaders.Location, "/created");
    EXPECT_EQ(recorder.Data(), "ok");
}

TEST_F(ClientFlow, NotModifiedWithLocationIsNotARedirect) {
    peer.Add("HTTP/1.1 304 Not Modified\r\nLocation: /x\r\n\r\n");
    ASSERT_TRUE(Run(kMethodGet, peer.Url("/c")));
    EXPECT_EQ(peer.Requests().size(), 1u);
    EXPECT_EQ(client.StatusCode, 304);
}

TEST_F(ClientFlow, RedirectedMoveCarriesItsDestinationAgain) {
    peer.Add(Redirect("/f/inbox2/m1"));
    peer.Add("HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n");
    ASSERT_TRUE(Run(kMethodMove, peer.Url("/f/inbox/m1"), "Destination: /f/trash/m1"));
    ASSERT_EQ(peer.Requests().size(), 2u);
    for (const std::string& r : peer.Requests()) {
        EXPECT_NE(r.find("\r\nDestination: /f/trash/m1\r\nAllow-Rename: t\r\n"), std::string::npos)
            << r;
        EXPECT_EQ(r.find("Content-Length"), std::string::npos) << r;
    }
}

TEST_F(ClientFlow, RedirectHandlerRefusingAfterTheLimitRaises) {
    client.MaxRedirects = 0;
    client.OnRedirect = [](THTTPClient*, std::string&, int32_t&, bool& handled) {
        handled = false;
    };
    peer.Add(Redirect("/x"));
    client.SendRequest(kMethodGet, peer.Url("/r"), "");
    try {
        PumpUntil([] { return false; }, 2000, Serving({&peer}));
        FAIL() << "no error";
    } catch (const EZError& e) {
        EXPECT_STREQ(e.what(), "Http redirected: 302\r\n302 Found");
    }
    EXPECT_TRUE(recorder.Reports.empty());
}

TEST_F(ClientFlow, RedirectHandlerChangesTheUrl) {
    client.OnRedirect = [this](THTTPClient*, std::string& url, int32_t& count, bool&) {
        EXPECT_EQ(count, 0);
        url = peer.Url("/elsewhere");
        count = 99;  // not kept
    };
    peer.Add(Redirect("/ignored"));
    peer.Add("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    ASSERT_TRUE(Run(kMethodGet, peer.Url("/r")));
    ASSERT_EQ(peer.Requests().size(), 2u);
    EXPECT_EQ(peer.Requests()[1].substr(0, 25), "GET /elsewhere HTTP/1.1\r\n");
}

// ---------------------------------------------------------------------------
// Authentication retries
// ---------------------------------------------------------------------------

const std::string kChallenge =
    "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"mail\"\r\nContent-Length: "
    "11\r\n\r\nlogin first";

TEST_F(ClientFlow, FiveChallengesGiveFourRetriesAndComplete) {
    client.SetUserName("bob");
    client.SetPassword("bad");
    for (int i = 0; i < 6; ++i) peer.Add(kChallenge);
    ASSERT_TRUE(Run(kMethodPropfind, peer.Url("/basic/"), "<x/>"));
    EXPECT_EQ(peer.Requests().size(), 5u);
    EXPECT_EQ(client.StatusCode, 401);
    EXPECT_EQ(client.Auth.AuthRetries, 0);
    // The last challenge ends the exchange, so its body is the owner's.
    EXPECT_EQ(recorder.Data(), "login first");
    EXPECT_EQ(recorder.Count(kReasonCompleted), 1u);
}

TEST_F(ClientFlow, RetriedMoveCarriesItsDestinationAgain) {
    client.SetUserName("alice");
    client.SetPassword("pw");
    peer.Add(kChallenge);
    peer.Add("HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n");
    ASSERT_TRUE(Run(kMethodMove, peer.Url("/f/inbox/m3"), "Destination: /f/trash/m3"));
    ASSERT_EQ(peer.Requests().size(), 2u);
    EXPECT_NE(peer.Requests()[1].find("\r\nDestination: /f/trash/m3\r\n"), std::string::npos);
    EXPECT_NE(peer.Requests()[1].find("\r\nAuthorization: Basic "), std::string::npos);
    EXPECT_EQ(recorder.Data(), "");
}

TEST_F(ClientFlow, UnknownSchemeRaisesNowAndOnLaterRequestsToTheHost) {
    client.SetUserName("alice");
    client.SetPassword("pw");
    peer.Add("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NTLM\r\nContent-Length: 0\r\n\r\n");
    client.SendRequest(kMethodGet, peer.Url("/ntlm"), "");
    try {
        PumpUntil([] { return false; }, 2000, Serving({&peer}));
        FAIL() << "no error";
    } catch (const EZError& e) {
        EXPECT_STREQ(e.what(), "Unknown Authentication Method: NTLM");
    }
    const size_t sent = peer.Requests().size();
    EXPECT_THROW(client.SendRequest(kMethodGet, peer.Url("/again"), ""), EZError);
    Settle(Serving({&peer}));
    EXPECT_EQ(peer.Requests().size(), sent);
    client.SetPassword("other");  // forgets the challenge
    peer.Add("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    ASSERT_TRUE(Run(kMethodGet, peer.Url("/fresh")));
    // The fresh request is the only one after the refused: "/again" never went out.
    ASSERT_EQ(peer.Requests().size(), sent + 1);
    EXPECT_EQ(peer.Requests().back().rfind("GET /fresh ", 0), 0u);
    EXPECT_EQ(peer.Requests().back().find("Authorization"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Malformed heads and progress
// ---------------------------------------------------------------------------

// A head whose numbers do not read (a non-numeric status, a malformed
// Content-Range) is no answer: the exchange fails at once, as a broken
// connection does, with the conversion error in the log; nothing escapes
// the event handler.
TEST_F(ClientFlow, UnreadableHeadsFailTheExchange) {
    const struct {
        const char* Head;
        const char* Logged;
    } cases[] = {
        {"HTTP/1.1 abc OK\r\n\r\n", "response head refused: 'abc' is not a valid integer value"},
        {"HTTP/1.1 206 Partial\r\nContent-Range: bytes */1000\r\n\r\n",
         "response head refused: '*/1000' is not a valid integer value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Head);
        recorder.Reports.clear();
        testutil::TLogCapture log;
        peer.Add(c.Head);
        client.SendRequest(kMethodGet, peer.Url("/bad"), "");
        ASSERT_TRUE(PumpUntil([&] { return !recorder.Reports.empty(); }, 2000, Serving({&peer})));
        ASSERT_EQ(recorder.Reports.size(), 1u);
        EXPECT_EQ(recorder.Reports[0].Reason, kReasonNetworkError);
        EXPECT_EQ(recorder.Reports[0].Kind, THttpReport::Failed);
        EXPECT_TRUE(log.ContainsPart(c.Logged));
        EXPECT_EQ(client.Handle, plat::kInvalidSocket);
    }
}

// Interim heads count towards the 1 MiB bound on a head: a server that sends
// "100 Continue" without end fails the exchange; a few of them are skipped.
TEST_F(ClientFlow, EndlessInterimHeadsFailTheExchange) {
    const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
    std::string flood;
    while (flood.size() < (1u << 20) + 4096) flood += interim;
    peer.Add(flood + "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    client.SendRequest(kMethodGet, peer.Url("/flood"), "");
    ASSERT_TRUE(PumpUntil([&] { return !recorder.Reports.empty(); }, 5000, Serving({&peer})));
    ASSERT_EQ(recorder.Reports.size(), 1u);
    EXPECT_EQ(recorder.Reports[0].Reason, kReasonNetworkError);
    EXPECT_EQ(recorder.Reports[0].Kind, THttpReport::Failed);

    recorder.Reports.clear();
    peer.Add(interim + interim + interim + "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    client.SendRequest(kMethodGet, peer.Url("/few"), "");
    ASSERT_TRUE(PumpUntil([&] { return recorder.Completed(); }, 5000, Serving({&peer})));
    EXPECT_EQ(recorder.Reports.back().Status, 200);
    EXPECT_EQ(recorder.Reports.back().Body, "ok");
}

// A kept connection that the server drops just as the next request goes out
// (reset or closed, before any byte of an answer): the request goes once
// more on a new connection, and the owner hears only that attempt's end. A
// fresh connection that fails, a second failure, and a POST are reported.
TEST_F(ClientFlow, KeptConnectionFailingBeforeTheAnswerIsTriedOnceMore) {
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    const std::string again = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nagain";
    for (TEnd drop : {TEnd::Reset, TEnd::Close}) {
        SCOPED_TRACE(drop == TEnd::Reset ? "reset" : "close");
        THttpPeer server;
        THTTPClient http;
        TRecorder seen{http};
        const auto run = [&](uint8_t method, const std::string& path) {
            const size_t before = seen.Reports.size();
            http.SendRequest(method, server.Url(path), method == kMethodPost ? "x=1" : "");
            return PumpUntil(
                [&] {
                    for (size_t i = before; i < seen.Reports.size(); ++i) {
                        if (seen.Reports[i].Kind == THttpReport::Completed ||
                            seen.Reports[i].Kind == THttpReport::Failed)
                            return true;
                    }
                    return false;
                },
                5000, Serving({&server}));
        };
        testutil::TLogCapture log;
        server.Add(ok);
        ASSERT_TRUE(run(kMethodPropfind, "/first"));
        ASSERT_EQ(server.Accepted(), 1);
        // The kept connection is dropped on the next request, unanswered.
        server.Add(TReply{"", drop, {}, false, 0});
        server.Add(again);
        seen.Reports.clear();
        ASSERT_TRUE(run(kMethodPropfind, "/second"));
        ASSERT_EQ(seen.Reports.size(), 1u);
        EXPECT_EQ(seen.Reports[0].Kind, THttpReport::Completed);
        EXPECT_EQ(seen.Reports[0].Body, "again");
        EXPECT_EQ(server.Accepted(), 2);
        const std::vector<std::string> requests = server.Requests();
        ASSERT_EQ(requests.size(), 3u);
        EXPECT_EQ(requests[1].rfind("PROPFIND /second ", 0), 0u);
        EXPECT_EQ(requests[2].rfind("PROPFIND /second ", 0), 0u);
        EXPECT_TRUE(log.ContainsPart("request sent again on a new connection"));

        // Dropped again on the new attempt's own kept connection, and then
        // on the fresh one: one resend, then the failure is reported.
        server.Add(TReply{"", drop, {}, false, 0});
        server.Add(TReply{"", drop, {}, false, 0});
        seen.Reports.clear();
        ASSERT_TRUE(run(kMethodGet, "/third"));
        EXPECT_EQ(seen.Reports.back().Kind, THttpReport::Failed);
        EXPECT_EQ(server.Requests().size(), 5u);

        // A POST is not idempotent: not sent again.
        server.Add(ok);
        ASSERT_TRUE(run(kMethodGet, "/fourth"));
        server.Add(TReply{"", drop, {}, false, 0});
        seen.Reports.clear();
        ASSERT_TRUE(run(kMethodPost, "/post"));
        EXPECT_EQ(seen.Reports.back().Kind, THttpReport::Failed);
        EXPECT_EQ(server.Requests().size(), 7u);
    }
}

TEST_F(ClientFlow, ProgressStatusesAndByteCount) {
    std::vector<int> statuses;
    std::vector<uint32_t> counts;
    client.OnStatus = [&](TZSocket* s, int32_t) { statuses.push_back(s->ProgressStatus); };
    client.OnProgress = [&](TZSocket* s) { counts.push_back(s->ByteCount); };
    peer.ReadsSeen = [this] { return recorder.Reads; };
    peer.Add(TReply{"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nabcdef", TEnd::Keep, {42}, false});
    ASSERT_TRUE(Run(kMethodGet, peer.Url("/p")));
    EXPECT_EQ(statuses, (std::vector<int>{2, 3, 13, 14}));
    ASSERT_FALSE(counts.empty());
    EXPECT_EQ(counts.back(), 6u);
    EXPECT_EQ(client.ByteCount, 6u);
}

// ---------------------------------------------------------------------------
// Kept connections
// ---------------------------------------------------------------------------

TEST_F(ClientFlow, KeptConnectionClosedByTheServerIsClosedHereToo) {
    peer.Add("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n1", TEnd::Close);
    peer.Add("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n2");
    ASSERT_TRUE(Run(kMethodGet, peer.Url("/1")));
    ASSERT_TRUE(PumpUntil([&] { return recorder.Reports.size() == 2; }, 5000, Serving({&peer})));
    EXPECT_EQ(recorder.Reports[1].Reason, kReasonNetworkError);
    EXPECT_EQ(recorder.Reports[1].Kind, THttpReport::ConnectionDropped);
    EXPECT_EQ(client.Handle, plat::kInvalidSocket);
    ASSERT_TRUE(Run(kMethodGet, peer.Url("/2")));
    EXPECT_EQ(client.Body.Text, "2");
    EXPECT_EQ(peer.Accepted(), 2);
    EXPECT_EQ(Kinds(),
              (std::vector<THttpReport>{THttpReport::Completed, THttpReport::ConnectionDropped,
                                        THttpReport::Completed}));
}

TEST_F(ClientFlow, RequestElsewhereDropsTheKeptConnectionWithReason3First) {
    THttpPeer second;
    peer.Add("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n1");
    second.Add("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n2");
    ASSERT_TRUE(Run(kMethodGet, peer.Url("/1")));
    ASSERT_NE(client.Handle, plat::kInvalidSocket);
    std::vector<bool> finalFlags;
    client.OnFinish = [&](TZSocket*, uint8_t reason) {
        recorder.Reports.push_back(
            {reason, client.LastReport, client.StatusCode, client.Body.Text});
        finalFlags.push_back(client.IsFinalFailure());
    };
    client.SendRequest(kMethodGet, second.Url("/2"), "");
    // The drop is reported before the new exchange has even started.
    ASSERT_EQ(recorder.Reports.size(), 2u);
    EXPECT_EQ(recorder.Reports[1].Reason, kReasonNetworkError);
    EXPECT_EQ(recorder.Reports[1].Kind, THttpReport::ConnectionDropped);
    ASSERT_TRUE(
        PumpUntil([&] { return recorder.Reports.size() == 3; }, 5000, Serving({&peer, &second})));
    EXPECT_EQ(recorder.Reports[2].Reason, kReasonCompleted);
    EXPECT_EQ(client.Body.Text, "2");
    EXPECT_EQ(finalFlags, (std::vector<bool>{false, false}));
}

TEST_F(ClientFlow, ConnectionRefusedIsOneFinalFailure) {
    uint16_t deadPort;
    {
        THttpPeer gone;
        deadPort = gone.Port();
    }
    std::vector<bool> finalFlags;
    client.OnFinish = [&](TZSocket*, uint8_t reason) {
        recorder.Reports.push_back({reason, client.LastReport, 0, ""});
        finalFlags.push_back(client.IsFinalFailure());
    };
    client.SendRequest(kMethodGet, "http://127.0.0.1:" + std::to_string(deadPort) + "/", "");
    ASSERT_TRUE(PumpUntil([&] { return !recorder.Reports.empty(); }, 5000));
    Settle();
    ASSERT_EQ(recorder.Reports.size(), 1u);
    EXPECT_EQ(recorder.Reports[0].Reason, kReasonNetworkError);
    EXPECT_EQ(finalFlags, std::vector<bool>{true});
    EXPECT_FALSE(client.ExchangeActive());
}

TEST_F(ClientFlow, NextRequestFromInsideOnFinish) {
    peer.Add("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n1");
    peer.Add("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n2");
    peer.Add("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n3");
    std::string bodies;
    client.OnFinish = [&](TZSocket*, uint8_t reason) {
        if (reason != kReasonCompleted) return;
        bodies += client.Body.Text;
        if (bodies.size() < 3) client.SendRequest(kMethodGet, peer.Url("/n"), "");
    };
    client.SendRequest(kMethodGet, peer.Url("/n"), "");
    ASSERT_TRUE(PumpUntil([&] { return bodies.size() == 3; }, 5000, Serving({&peer})));
    EXPECT_EQ(bodies, "123");
    EXPECT_EQ(peer.Accepted(), 1);
}

}  // namespace
