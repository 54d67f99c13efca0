// How long the HTTP client waits for a server, on the test clock: the
// silence limit, the rate window that bounds a server dripping its answer,
// and the owner's pauses of reading, which count for neither.
#include <gtest/gtest.h>

#include "tests/common/HttpPeer.h"
#include "tests/common/LogCapture.h"
#include "tests/common/TestClock.h"
#include "tests/common/Wait.h"
#include "tests/httpcli/client_recorder.h"

namespace {

using httptest::TRecorder;
using testutil::PumpUntil;
using testutil::Serving;
using testutil::TEnd;
using testutil::THttpPeer;
using testutil::TReply;

constexpr uint32_t kSecond = 1000;

std::string Body(size_t octets) {
    std::string body;
    for (int line = 0; body.size() < octets; ++line)
        body += "line " + std::to_string(line) + " of the message body\r\n";
    body.resize(octets);
    return body;
}

std::string LengthHead(size_t octets) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(octets) + "\r\n\r\n";
}

// The head as one piece, then the body in pieces of the given size.
std::vector<size_t> Cuts(size_t headOctets, size_t bodyOctets, size_t piece) {
    std::vector<size_t> cuts;
    for (size_t at = headOctets; at < headOctets + bodyOctets; at += piece) cuts.push_back(at);
    return cuts;
}

class ClientLimits : public testing::Test {
  protected:
    void SetUp() override {
        // Each piece goes out once the client has read the one before.
        peer.ReadsSeen = [this] { return recorder.Reads; };
        client.KeepBody = false;
    }
    bool Ended() const {
        for (const auto& r : recorder.Reports)
            if (r.Kind == THttpReport::Completed || r.Kind == THttpReport::Failed) return true;
        return false;
    }
    // Serves the peer and runs the owner's periodic check every turn.
    std::function<void()> Driving(std::function<void()> more = {}) {
        return [this, more] {
            Serving({&peer})();
            if (more) more();
            client.CheckStall();
        };
    }
    bool Abandoned() const {
        return recorder.Reports.size() == 1 && recorder.Reports[0].Reason == kReasonTimeout &&
               recorder.Reports[0].Kind == THttpReport::Failed;
    }
    testutil::TTestClock clock;
    testutil::TLogCapture log;
    THttpPeer peer;
    THTTPClient client;
    TRecorder recorder{client};
};

// The owner pauses (its mail client reads slowly) for longer than the
// silence limit, in the middle of the body: nothing is abandoned, and after
// the pause the rest arrives whole.
TEST_F(ClientLimits, APauseLongerThanTheSilenceLimitLosesNothing) {
    const std::string body = Body(2 << 20);
    const std::string head = LengthHead(body.size());
    peer.Add(TReply{head + body, TEnd::Keep, Cuts(head.size(), body.size(), 64 << 10), false});
    const THttpDataEvent record = client.OnData;
    client.OnData = [&](THTTPClient* c, std::string& piece) {
        record(c, piece);
        if (recorder.Pieces.size() == 2) c->PauseReading();
    };
    client.SendRequest(kMethodGet, peer.Url("/big"), "");
    ASSERT_TRUE(PumpUntil([&] { return client.ReadingPaused(); }, 10000, Driving()));
    // What is already on its way is taken (and touches the connection) before
    // the time passes; then nothing more comes while reading is paused.
    testutil::Settle(Serving({&peer}));
    clock.Advance(75 * kSecond);
    testutil::Settle(Serving({&peer}));
    EXPECT_FALSE(client.CheckStall()) << "a pause of ours was taken for the server's silence";
    ASSERT_TRUE(client.ExchangeActive());
    client.ResumeReading();
    // The silence starts again at the resume, not at the last read before
    // the pause.
    EXPECT_FALSE(client.CheckStall());

    ASSERT_TRUE(PumpUntil([&] { return Ended(); }, 20000, Driving()));
    ASSERT_EQ(recorder.Reports.size(), 1u);
    EXPECT_EQ(recorder.Reports[0].Reason, kReasonCompleted);
    EXPECT_EQ(recorder.Data().size(), body.size());
    EXPECT_TRUE(recorder.Data() == body) << "the relayed octets differ";
    EXPECT_FALSE(log.ContainsPart("request abandoned"));
}

// Servers that answer slowly, each piece taking its time on the test clock.
struct TPaceCase {
    const char* Name;
    size_t BodyOctets;
    size_t PieceOctets;
    uint32_t MsPerPiece;
    size_t PauseAfterPiece;  // 0: the owner never pauses
    uint32_t PauseMs;
    bool SendsAll;      // false: the last half of the body never comes
    const char* Ended;  // the log line's part when abandoned; empty: completes
};

class Pace : public ClientLimits, public testing::WithParamInterface<TPaceCase> {};

TEST_P(Pace, BoundsTheExchange) {
    const TPaceCase& c = GetParam();
    const std::string body = Body(c.BodyOctets);
    const std::string head = LengthHead(body.size());
    const std::string sent = c.SendsAll ? head + body : head + body.substr(0, body.size() / 2);
    std::vector<size_t> cuts = Cuts(head.size(), body.size(), c.PieceOctets);
    while (!cuts.empty() && cuts.back() >= sent.size()) cuts.pop_back();
    peer.Add(TReply{sent, TEnd::Keep, cuts, false});
    peer.OnPieceSent = [&] { clock.Advance(c.MsPerPiece); };
    bool paused = false;
    const THttpDataEvent record = client.OnData;
    client.OnData = [&](THTTPClient* sender, std::string& piece) {
        record(sender, piece);
        if (recorder.Pieces.size() == c.PauseAfterPiece && !paused) {
            paused = true;
            sender->PauseReading();
        }
    };
    client.SendRequest(kMethodGet, peer.Url("/slow"), "");
    ASSERT_TRUE(PumpUntil([&] { return Ended(); }, 30000, Driving([&] {
                              if (client.ReadingPaused()) {
                                  clock.Advance(c.PauseMs);
                                  EXPECT_FALSE(client.CheckStall()) << "while paused";
                                  client.ResumeReading();
                              } else if (!peer.Requests().empty() && peer.Idle()) {
                                  // All sent: the server is silent from now on.
                                  clock.Advance(kSecond);
                              }
                          })));
    if (c.Ended[0] == '\0') {
        ASSERT_EQ(recorder.Reports.size(), 1u);
        EXPECT_EQ(recorder.Reports[0].Reason, kReasonCompleted);
        EXPECT_TRUE(recorder.Data() == body);
        EXPECT_FALSE(log.ContainsPart("request abandoned"));
    } else {
        EXPECT_TRUE(Abandoned());
        EXPECT_LT(recorder.Data().size(), body.size());
        EXPECT_EQ(client.Handle, plat::kInvalidSocket);
        bool logged = false;
        for (const testutil::TLogLine& line : log.Lines())
            logged |= line.Level == 3 && line.Text.find(c.Ended) != std::string::npos &&
                      line.Text.find("request abandoned") != std::string::npos;
        EXPECT_TRUE(logged) << "no level-3 line with '" << c.Ended << "'";
    }
    EXPECT_EQ(paused, c.PauseAfterPiece != 0);
}

INSTANTIATE_TEST_SUITE_P(
    ClientLimits, Pace,
    testing::Values(
        // One octet every 2 s never falls silent for a minute; 60 octets in
        // the first 120 s end it.
        TPaceCase{"DripOfOneOctetEveryTwoSeconds", 1000, 1, 2 * kSecond, 0, 0, true, "too slow: "},
        // A bad line at 2 KiB/s: 200 s for the message, and it passes.
        TPaceCase{"SlowLine", 400 << 10, 2 << 10, kSecond, 0, 0, true, ""},
        // The same line while the owner holds reading for 400 s in between:
        // neither the silence nor the rate window counts that time.
        TPaceCase{"SlowLineWithALongPause", 400 << 10, 2 << 10, kSecond, 20, 400 * kSecond, true,
                  ""},
        // A server that stops in the middle is still caught by the silence.
        TPaceCase{"SilentInTheMiddle", 64 << 10, 4 << 10, 100, 0, 0, false, "no answer from "}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
