// Where a response's body ends when its head says so in more than one way or
// in a way that does not read: "Content-Length" lines that agree, differ or
// are malformed, beside chunking; and empty lines before the status line.
// Every reply is fed split at every byte.
#include <gtest/gtest.h>

#include "tests/common/HttpPeer.h"
#include "tests/common/LogCapture.h"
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

const char kChunkedHello[] = "5\r\nhello\r\n0\r\n\r\n";

struct TLengthCase {
    const char* Name;
    std::string Headers;  // header lines, each ending in CR LF
    std::string Body;     // as sent; the peer closes after it
    // Empty: the exchange fails with a log line holding Refusal. Otherwise
    // the body the owner gets.
    std::string Delivered;
    std::string Refusal;
};

class LengthHeaders : public testing::Test, public testing::WithParamInterface<TLengthCase> {
  protected:
    bool Ended() const {
        for (const auto& r : recorder.Reports)
            if (r.Kind == THttpReport::Completed || r.Kind == THttpReport::Failed) return true;
        return false;
    }
    testutil::TLogCapture log;
    THttpPeer peer;
    THTTPClient client;
    TRecorder recorder{client};
};

TEST_P(LengthHeaders, FrameTheBodyOrRefuseTheAnswer) {
    const TLengthCase& c = GetParam();
    const std::string reply = "HTTP/1.1 200 OK\r\n" + c.Headers + "\r\n" + c.Body;
    peer.ReadsSeen = [this] { return recorder.Reads; };
    for (size_t cut = 0; cut < reply.size(); ++cut) {
        SCOPED_TRACE("cut " + std::to_string(cut));
        recorder.Reports.clear();
        recorder.Pieces.clear();
        log.Clear();
        TReply piece{reply, TEnd::Close, {}, false};
        if (cut > 0) piece.Cuts = {cut};
        peer.Add(piece);
        client.SendRequest(kMethodGet, peer.Url("/len"), "");
        ASSERT_TRUE(PumpUntil([&] { return Ended(); }, 10000, Serving({&peer})));
        Settle(Serving({&peer}));
        if (!c.Delivered.empty()) {
            ASSERT_EQ(recorder.Count(kReasonCompleted), 1u);
            EXPECT_EQ(recorder.Data(), c.Delivered);
            EXPECT_EQ(client.Body.Text, c.Delivered);
            for (const auto& r : recorder.Reports) EXPECT_NE(r.Kind, THttpReport::Failed);
        } else {
            ASSERT_EQ(recorder.Reports.size(), 1u);
            EXPECT_EQ(recorder.Reports[0].Reason, kReasonNetworkError);
            EXPECT_EQ(recorder.Reports[0].Kind, THttpReport::Failed);
            EXPECT_EQ(recorder.Data(), "");
            EXPECT_EQ(client.Handle, plat::kInvalidSocket);
            bool logged = false;
            for (const testutil::TLogLine& line : log.Lines())
                logged |= line.Level == 3 && line.Text.find("THTTPClient: response head refused: " +
                                                            c.Refusal) != std::string::npos;
            EXPECT_TRUE(logged) << "no level-3 line for " << c.Refusal;
            if (HasFailure()) return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    ClientFraming, LengthHeaders,
    testing::Values(
        TLengthCase{"One", "Content-Length: 11\r\n", "hello world", "hello world", ""},
        TLengthCase{"BlanksAround", "Content-Length:   11  \r\n", "hello world", "hello world", ""},
        TLengthCase{"RepeatedEqual", "Content-Length: 11\r\nContent-Length: 11\r\n", "hello world",
                    "hello world", ""},
        TLengthCase{"ListOfEqual", "Content-Length: 11, 11\r\n", "hello world", "hello world", ""},
        TLengthCase{"Differing", "Content-Length: 5\r\nContent-Length: 11\r\n", "hello world", "",
                    "Content-Length values 5 and 11 differ"},
        TLengthCase{"DifferingInAList", "Content-Length: 5, 11\r\n", "hello world", "",
                    "Content-Length values 5 and 11 differ"},
        TLengthCase{"DifferingCase", "content-length: 11\r\nCONTENT-LENGTH: 5\r\n", "hello world",
                    "", "Content-Length values 11 and 5 differ"},
        TLengthCase{"Plus", "Content-Length: +5\r\n", "hello world", "",
                    "Content-Length '+5' is not a length"},
        TLengthCase{"Minus", "Content-Length: -5\r\n", "hello world", "",
                    "Content-Length '-5' is not a length"},
        TLengthCase{"TrailingLetter", "Content-Length: 5x\r\n", "hello world", "",
                    "Content-Length '5x' is not a length"},
        TLengthCase{"Empty", "Content-Length:\r\n", "hello world", "",
                    "Content-Length '' is not a length"},
        TLengthCase{"EmptyInAList", "Content-Length: 11,\r\n", "hello world", "",
                    "Content-Length '11,' is not a length"},
        TLengthCase{"OutOfRange", "Content-Length: 2147483648\r\n", "hello world", "",
                    "Content-Length '2147483648' is not a length"},
        TLengthCase{"LeadingZeros", "Content-Length: 0000000011\r\n", "hello world", "hello world",
                    ""},
        // Chunking decides alone (RFC 7230 section 3.3.3), whatever the length says.
        TLengthCase{"ChunkedWinsOverALength",
                    "Transfer-Encoding: chunked\r\nContent-Length: 100\r\n", kChunkedHello, "hello",
                    ""},
        TLengthCase{"ChunkedWinsOverDifferingLengths",
                    "Content-Length: 1\r\nTransfer-Encoding: chunked\r\nContent-Length: 2\r\n",
                    kChunkedHello, "hello", ""},
        TLengthCase{"ChunkedWinsOverAMalformedLength",
                    "Transfer-Encoding: chunked\r\nContent-Length: +5\r\n", kChunkedHello, "hello",
                    ""}),
    [](const auto& info) { return std::string(info.param.Name); });

class LeadingEmptyLines : public testing::Test {
  protected:
    testutil::TLogCapture log;
    THttpPeer peer;
    THTTPClient client;
    TRecorder recorder{client};
};

// A few empty lines before the status line are passed over (a server's stray
// line end after an earlier body, RFC 9112 section 2.2).
TEST_F(LeadingEmptyLines, AFewAreSkipped) {
    peer.Add("\r\n\r\n\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    client.SendRequest(kMethodGet, peer.Url("/e"), "");
    ASSERT_TRUE(PumpUntil([&] { return recorder.Completed(); }, 10000, Serving({&peer})));
    EXPECT_EQ(client.StatusCode, 200);
    EXPECT_EQ(recorder.Data(), "ok");
}

// But they count towards the bound of a head (1 MiB): a server that sends
// line ends without end is not an answer, and the exchange fails instead of
// reading them for ever.
TEST_F(LeadingEmptyLines, MoreOfThemThanAHeadMayHoldFailTheExchange) {
    std::string flood;
    while (flood.size() < (3u << 20)) flood += "\r\n";
    peer.Add(flood + "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", TEnd::Keep);
    client.SendRequest(kMethodGet, peer.Url("/flood"), "");
    ASSERT_TRUE(PumpUntil([&] { return !recorder.Reports.empty(); }, 10000, Serving({&peer})));
    ASSERT_EQ(recorder.Reports.size(), 1u);
    EXPECT_EQ(recorder.Reports[0].Reason, kReasonNetworkError);
    EXPECT_EQ(recorder.Reports[0].Kind, THttpReport::Failed);
    EXPECT_FALSE(recorder.Completed());
    EXPECT_EQ(client.Handle, plat::kInvalidSocket);
}

}  // namespace
