// An exchange the owner ends early (TOP has its lines) against the scripted
// peer: the connection stays for the next request when the rest of the
// response is already in or small, and goes when the rest is large, has no
// end in sight, or the response closes its connection anyway. A request
// started while that rest is still coming waits for it, and takes a new
// connection when it does not come.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/common/HttpPeer.h"
#include "tests/common/LogCapture.h"
#include "tests/common/TestClock.h"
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

constexpr size_t kBound = THTTPClient::kMaxDrainOctets;
const std::string kNext = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nnext";

std::string LengthHead(size_t octets, const std::string& extra = "") {
    return "HTTP/1.1 200 OK\r\n" + extra + "Content-Length: " + std::to_string(octets) + "\r\n\r\n";
}

const std::string kChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

// A response whose first piece ("first") is what the owner needs; the rest
// follows in a piece of its own.
TReply FirstThenRest(const std::string& head, const std::string& first, const std::string& rest,
                     TEnd end = TEnd::Keep) {
    TReply reply{head + first + rest, end, {}, false, 0};
    if (!rest.empty()) reply.Cuts.push_back(head.size() + first.size());
    return reply;
}

std::string Chunk(const std::string& data) {
    char size[16];
    std::snprintf(size, sizeof size, "%zx", data.size());
    return std::string(size) + "\r\n" + data + "\r\n";
}

class ClientDrain : public testing::Test {
  protected:
    void SetUp() override {
        // Each piece goes out once the client has read the one before, so
        // the rest is never in the read that ends the exchange.
        peer.ReadsSeen = [this] { return recorder.Reads; };
        const THttpDataEvent record = client.OnData;
        client.OnData = [this, record](THTTPClient* c, std::string& piece) {
            record(c, piece);
            if (stopFirst && recorder.Reports.empty()) c->CompleteEarly();
        };
    }
    size_t Ended() const {
        size_t n = 0;
        for (const auto& r : recorder.Reports)
            n += (r.Kind == THttpReport::Completed || r.Kind == THttpReport::Failed) ? 1 : 0;
        return n;
    }
    size_t Failures() const {
        size_t n = 0;
        for (const auto& r : recorder.Reports) n += r.Kind == THttpReport::Failed ? 1 : 0;
        return n;
    }
    // Serves the peer and runs the owner's periodic check every turn.
    std::function<void()> Driving() {
        return [this] {
            Serving({&peer})();
            client.CheckStall();
        };
    }
    bool stopFirst = true;
    testutil::TTestClock clock;
    testutil::TLogCapture log;
    THttpPeer peer;
    THTTPClient client;
    TRecorder recorder{client};
};

// ---------------------------------------------------------------------------
// Whether the connection stays
// ---------------------------------------------------------------------------

struct TRestCase {
    const char* Name;
    TReply First;
    bool Kept;
};

class DrainRest : public ClientDrain, public testing::WithParamInterface<TRestCase> {};

TEST_P(DrainRest, KeepsTheConnectionOnlyForASmallRest) {
    peer.Add(GetParam().First);
    peer.Add(kNext);
    client.SendRequest(kMethodGet, peer.Url("/first"), "");
    ASSERT_TRUE(PumpUntil([&] { return Ended() == 1; }, 10000, Driving()));
    // Ended at the first piece, as completed, with nothing more relayed.
    ASSERT_EQ(recorder.Reports.size(), 1u);
    EXPECT_EQ(recorder.Reports[0].Kind, THttpReport::Completed);
    ASSERT_EQ(recorder.Pieces.size(), 1u);
    EXPECT_EQ(recorder.Pieces[0], "Subj: a\r\n");
    // Whatever the peer had still to send is out (or refused by the close).
    ASSERT_TRUE(PumpUntil([&] { return peer.Idle() && !client.Draining(); }, 10000, Driving()));
    Settle(Driving());
    EXPECT_EQ(client.Handle != plat::kInvalidSocket, GetParam().Kept);

    stopFirst = false;
    client.SendRequest(kMethodGet, peer.Url("/next"), "");
    ASSERT_TRUE(PumpUntil([&] { return Ended() == 2; }, 10000, Driving()));
    EXPECT_EQ(recorder.Reports.back().Kind, THttpReport::Completed);
    EXPECT_EQ(client.Body.Text, "next");
    EXPECT_EQ(peer.Accepted(), GetParam().Kept ? 1 : 2);
    EXPECT_EQ(Failures(), 0u);
    ASSERT_EQ(peer.Requests().size(), 2u);
    EXPECT_EQ(peer.Requests()[1].substr(0, 20), "GET /next HTTP/1.1\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    ClientDrain, DrainRest,
    testing::Values(
        TRestCase{"LengthRestAlreadyIn", FirstThenRest(LengthHead(9), "Subj: a\r\n", ""), true},
        TRestCase{"LengthRestToCome",
                  FirstThenRest(LengthHead(9 + 1000), "Subj: a\r\n", std::string(1000, 'b')), true},
        TRestCase{"LengthRestAtTheBound",
                  FirstThenRest(LengthHead(9 + kBound), "Subj: a\r\n", std::string(kBound, 'b')),
                  true},
        TRestCase{
            "LengthRestPastTheBound",
            FirstThenRest(LengthHead(9 + kBound + 1), "Subj: a\r\n", std::string(kBound + 1, 'b')),
            false},
        TRestCase{"LengthRestWithOctetsPastTheLength",
                  FirstThenRest(LengthHead(9 + 4), "Subj: a\r\n", "bbbbEXTRA"), false},
        TRestCase{"ChunkedEndAlreadyIn",
                  FirstThenRest(kChunkedHead, Chunk("Subj: a\r\n") + "0\r\n\r\n", ""), true},
        TRestCase{"ChunkedRestToCome",
                  FirstThenRest(kChunkedHead, Chunk("Subj: a\r\n"),
                                Chunk(std::string(500, 'b')) + Chunk("c") + "0\r\n\r\n"),
                  true},
        TRestCase{"ChunkedTrailerToCome",
                  FirstThenRest(kChunkedHead, Chunk("Subj: a\r\n") + "0\r\n", "\r\n"), true},
        TRestCase{"ChunkedRestPastTheBound",
                  FirstThenRest(kChunkedHead, Chunk("Subj: a\r\n"),
                                Chunk(std::string(kBound, 'b')) + "0\r\n\r\n"),
                  false},
        TRestCase{
            "ChunkedRestMalformed",
            FirstThenRest(kChunkedHead, Chunk("Subj: a\r\n"), "ffffffffff\r\nbody\r\n0\r\n\r\n"),
            false},
        // A body up to the close has no end to read up to.
        TRestCase{"NoLength",
                  FirstThenRest("HTTP/1.1 200 OK\r\n\r\n", "Subj: a\r\n", "rest of the body"),
                  false},
        TRestCase{"ConnectionClose",
                  FirstThenRest(LengthHead(9 + 4, "Connection: close\r\n"), "Subj: a\r\n", "bbbb"),
                  false},
        TRestCase{
            "Http10",
            FirstThenRest("HTTP/1.0 200 OK\r\nContent-Length: 13\r\n\r\n", "Subj: a\r\n", "bbbb"),
            false}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------
// A request that comes while the rest is still coming
// ---------------------------------------------------------------------------

struct TWaitCase {
    const char* Name;
    TReply First;
    bool Stalls;  // the rest never comes: the time-out check ends the wait
    int Connections;
    const char* Logged;  // part of the log line that tells why the connection went
};

class DrainWait : public ClientDrain, public testing::WithParamInterface<TWaitCase> {};

// As a POP3 client that sends its next command at once: the next request is
// started from inside the completion of the one ended early.
TEST_P(DrainWait, TheNextRequestWaitsForTheRestThenGoesOnAConnection) {
    const TWaitCase& c = GetParam();
    peer.Add(c.First);
    peer.Add(kNext);
    bool drainingAtFinish = false;
    const TFinishEvent record = client.OnFinish;
    client.OnFinish = [&](TZSocket* sender, uint8_t reason) {
        record(sender, reason);
        if (recorder.Reports.size() == 1 && reason == kReasonCompleted) {
            drainingAtFinish = client.Draining();
            stopFirst = false;
            client.SendRequest(kMethodGet, peer.Url("/next"), "");
        }
    };
    client.SendRequest(kMethodGet, peer.Url("/first"), "");
    if (c.Stalls) {
        ASSERT_TRUE(PumpUntil([&] { return Ended() == 1 && peer.Idle(); }, 10000, Driving()));
        Settle(Driving());
        // The request waits on the connection, unsent, for as long as the
        // server may stay silent.
        EXPECT_EQ(peer.Requests().size(), 1u);
        clock.Advance(uint32_t(client.StallTimeout - 1) * 1000);
        Settle(Driving());
        EXPECT_EQ(peer.Requests().size(), 1u);
        EXPECT_TRUE(client.Draining());
        clock.Advance(2000);
    }
    ASSERT_TRUE(PumpUntil([&] { return Ended() == 2; }, 10000, Driving()));
    EXPECT_TRUE(drainingAtFinish);
    EXPECT_EQ(recorder.Reports.back().Kind, THttpReport::Completed);
    EXPECT_EQ(client.Body.Text, "next");
    EXPECT_EQ(Failures(), 0u);
    EXPECT_EQ(peer.Accepted(), c.Connections);
    ASSERT_EQ(peer.Requests().size(), 2u);
    EXPECT_EQ(peer.Requests()[1].substr(0, 20), "GET /next HTTP/1.1\r\n");
    if (c.Logged[0] != '\0') {
        EXPECT_TRUE(log.ContainsPart(c.Logged)) << c.Logged;
    }
}

INSTANTIATE_TEST_SUITE_P(
    ClientDrain, DrainWait,
    testing::Values(
        TWaitCase{"RestComes",
                  FirstThenRest(LengthHead(9 + 3000), "Subj: a\r\n", std::string(3000, 'b')), false,
                  1, ""},
        TWaitCase{"ChunkedRestComes",
                  FirstThenRest(kChunkedHead, Chunk("Subj: a\r\n"),
                                Chunk(std::string(3000, 'b')) + "0\r\n\r\n"),
                  false, 1, ""},
        TWaitCase{"ServerClosesInstead",
                  FirstThenRest(LengthHead(9 + 3000), "Subj: a\r\n", "", TEnd::Close), false, 2,
                  "closed by the server before the rest of an answer"},
        TWaitCase{"ChunkedRestPastTheBound",
                  FirstThenRest(kChunkedHead, Chunk("Subj: a\r\n"),
                                Chunk(std::string(2 * kBound, 'b')) + "0\r\n\r\n"),
                  false, 2, "rest of an answer longer than"},
        TWaitCase{"ServerStalls", FirstThenRest(LengthHead(9 + 3000), "Subj: a\r\n", ""), true, 2,
                  "no more of an answer from"}),
    [](const auto& info) { return std::string(info.param.Name); });

// A rest that stalled while nobody waited: the next request does not wait
// for it again, it takes a new connection at once.
TEST_F(ClientDrain, ARestStalledBeforeTheNextRequestIsNotWaitedFor) {
    peer.Add(FirstThenRest(LengthHead(9 + 3000), "Subj: a\r\n", ""));
    peer.Add(kNext);
    client.SendRequest(kMethodGet, peer.Url("/first"), "");
    ASSERT_TRUE(PumpUntil([&] { return Ended() == 1 && peer.Idle(); }, 10000, Driving()));
    EXPECT_TRUE(client.Draining());
    clock.Advance(uint32_t(client.StallTimeout) * 1000);
    stopFirst = false;
    client.SendRequest(kMethodGet, peer.Url("/next"), "");
    EXPECT_FALSE(client.Draining());
    ASSERT_TRUE(PumpUntil([&] { return Ended() == 2; }, 10000, Serving({&peer})));
    EXPECT_EQ(client.Body.Text, "next");
    EXPECT_EQ(peer.Accepted(), 2);
    EXPECT_EQ(Failures(), 0u);
}

}  // namespace
