// How the session takes its input: where command lines end, however the
// input is split; how it holds back a client that sends without reading; and
// how long a command line may take.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/LogCapture.h"
#include "tests/common/TestClock.h"
#include "tests/common/Wait.h"
#include "tests/pop3/Pop3Harness.h"

namespace {

using pop3test::TLoginScript;
using pop3test::TPop3Pair;
using pop3test::TStep;
using pop3test::TWatchdog;

const std::string kWanted = "-ERR USER or PASS wanted\r\n";
const std::string kUnsupported = "-ERR Unsupported Command\r\n";
const std::string kSignOff = "+OK POP3 server signing off\r\n";

// ---------------------------------------------------------------------------
// Line ends
// ---------------------------------------------------------------------------

struct TLineCase {
    const char* Name;
    std::string Input;  // ends with a QUIT line, which closes the session
    std::string Replies;
};

const std::vector<TLineCase>& LineCases() {
    static const std::vector<TLineCase> cases = {
        {"CrLf", "NOOP\r\nQUIT\r\n", kWanted + kSignOff},
        {"Lf", "NOOP\nQUIT\r\n", kWanted + kSignOff},
        {"CrCr", "NOOP\r\rQUIT\r\n", kWanted + kSignOff},
        {"LfCr", "NOOP\n\rQUIT\r\n", kWanted + kSignOff},
        // A CR LF written through a text-mode stream.
        {"CrCrLf", "NOOP\r\r\nQUIT\r\n", kWanted + kSignOff},
        {"EveryEndInTurn", "NOOP\r\nNOOP\nNOOP\r\rNOOP\n\rNOOP\r\r\nQUIT\n",
         kWanted + kWanted + kWanted + kWanted + kWanted + kSignOff},
        // A CR followed by other text ends nothing: what follows it belongs
        // to the line, and is no command of its own.
        {"LoneCrInLine", "NOOP\rQUIT\r\nQUIT\r\n", kWanted + kSignOff},
        // Two line ends of the same kind are two lines; the empty one is no
        // command.
        {"LfLf", "NOOP\n\nQUIT\r\n", kWanted + kUnsupported + kSignOff},
        {"CrLfCrLf", "NOOP\r\n\r\nQUIT\r\n", kWanted + kUnsupported + kSignOff},
        // After CR CR a third CR opens the next line.
        {"CrCrCrLf", "NOOP\r\r\r\nQUIT\r\n", kWanted + kUnsupported + kSignOff},
    };
    return cases;
}

// How the input reaches the session: whole, cut once at every place in
// turn, or one octet at a time. Each piece is taken before the next is sent.
enum class TSplit { Whole, EveryCut, OctetByOctet };

struct TLineRun {
    TLineCase Case;
    TSplit Split;
};

class Pop3LineEndTest : public testing::TestWithParam<TLineRun> {};

// Runs one session on the pieces; the replies come in whole at the end.
void RunPieces(const std::vector<std::string>& pieces, const std::string& replies) {
    TPop3Pair pair;
    ASSERT_TRUE(pair.IsOpen());
    pair.ExpectGreeting();
    std::vector<TStep> steps;
    for (const std::string& piece : pieces) steps.push_back({piece, ""});
    steps.back().Expect = replies;
    pair.Run(steps);
    pair.ExpectClosedWith(kReasonCompleted);
}

TEST_P(Pop3LineEndTest, EachLineIsAnsweredOnce) {
    TWatchdog watchdog;
    const TLineCase& c = GetParam().Case;
    switch (GetParam().Split) {
        case TSplit::Whole:
            RunPieces({c.Input}, c.Replies);
            break;
        case TSplit::EveryCut:
            for (size_t cut = 1; cut < c.Input.size(); ++cut) {
                SCOPED_TRACE("cut after " + std::to_string(cut) + " octets");
                RunPieces({c.Input.substr(0, cut), c.Input.substr(cut)}, c.Replies);
            }
            break;
        case TSplit::OctetByOctet: {
            std::vector<std::string> octets;
            for (char octet : c.Input) octets.emplace_back(1, octet);
            RunPieces(octets, c.Replies);
            break;
        }
    }
}

std::vector<TLineRun> LineRuns() {
    std::vector<TLineRun> runs;
    for (const TLineCase& c : LineCases()) {
        for (TSplit split : {TSplit::Whole, TSplit::EveryCut, TSplit::OctetByOctet}) {
            runs.push_back({c, split});
        }
    }
    return runs;
}

std::string LineRunName(const testing::TestParamInfo<TLineRun>& info) {
    static const char* const kSplits[] = {"Whole", "EveryCut", "OctetByOctet"};
    return std::string(info.param.Case.Name) + kSplits[static_cast<int>(info.param.Split)];
}

INSTANTIATE_TEST_SUITE_P(Ends, Pop3LineEndTest, testing::ValuesIn(LineRuns()), LineRunName);

// The search for a line end, on its own: where the first line ends, and
// which octet, coming next, would still belong to its end.
TEST(Pop3LineEndTest, FindLineEndTable) {
    const struct {
        std::string Text;
        size_t Length;
        char Lingering;
    } cases[] = {
        {"", 0, 0},          {"NOOP", 0, 0},       {"NOOP\r", 0, 0},  // CR LF, CR CR or text: not
                                                                      // known yet
        {"NOOP\rX", 0, 0},   {"NOOP\r\n", 6, 0},   {"NOOP\r\nX", 6, 0},  {"NOOP\n", 5, '\r'},
        {"NOOP\nX", 5, 0},   {"NOOP\n\r", 6, 0},   {"NOOP\n\n", 5, 0},   {"NOOP\r\r", 6, '\n'},
        {"NOOP\r\rX", 6, 0}, {"NOOP\r\r\n", 7, 0}, {"NOOP\r\r\r", 6, 0}, {"A\rB\rC\r\n", 7, 0},
        {"\r\n", 2, 0},      {"\n", 1, '\r'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.Text));
        const TPOP3SO::TLineEnd end = TPOP3SO::FindLineEnd(c.Text);
        EXPECT_EQ(end.Length, c.Length);
        EXPECT_EQ(end.Lingering, c.Lingering);
    }
}

// ---------------------------------------------------------------------------
// A client that sends without reading
// ---------------------------------------------------------------------------

constexpr uint64_t kFloodBytes = 10ull * 1024 * 1024;
// The base class appends at most this much per readable event.
constexpr size_t kLargestRead = 1023;
// A small send buffer for the session: the replies back up sooner.
constexpr int kSmallReplyBuffer = 8 * 1024;

// Complete lines of 300 octets, each answered with kWanted.
std::string FloodOfLines() {
    const std::string line = "NOOP " + std::string(293, 'x') + "\r\n";
    std::string flood;
    flood.reserve(kFloodBytes);
    while (flood.size() + line.size() <= kFloodBytes) flood += line;
    return flood;
}

// Random octets (line ends among them, a few hundred octets apart on
// average) from a fixed seed. Without Q and U no line can be USER or QUIT,
// so every line is refused and the session stays.
std::string FloodOfRandomOctets() {
    std::string flood(kFloodBytes, '\0');
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (char& octet : flood) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        octet = static_cast<char>(state >> 56);
        if (octet == 'Q' || octet == 'q' || octet == 'U' || octet == 'u') octet = 'x';
    }
    return flood;
}

struct TThrottleCase {
    const char* Name;
    std::string (*Flood)();
};

class Pop3ThrottleTest : public testing::TestWithParam<TThrottleCase> {};

// A client sends 10 MiB without reading a reply: the session stops reading
// once its replies back up and its pending input reaches the bound, the
// system's window then stops the client, and nothing is dropped: once the
// client reads, the rest of the flood goes through and each line is
// answered. Another client is served meanwhile.
TEST_P(Pop3ThrottleTest, HoldsBackAClientThatDoesNotRead) {
    TWatchdog watchdog(120);
    testutil::TLogCapture log;
    const std::string flood = GetParam().Flood();
    const long residentBefore = pop3test::ResidentKiB();
    TPop3Pair pair(TLoginScript{}, 16 * 1024, kSmallReplyBuffer);
    ASSERT_TRUE(pair.IsOpen());
    pair.ExpectGreeting();
    uint64_t sent = 0;
    ASSERT_TRUE(pair.FloodUntilHeld(flood, sent, 4 * pop3test::kWaitMs))
        << "the connection refused the flood after " << sent << " bytes; taken "
        << pair.Record->BytesTaken.load() << ", most pending input "
        << pair.Record->MaxReceiveBuffer() << ", most pending output "
        << pair.Record->MaxPendingOutput.load();
    EXPECT_TRUE(pair.Record->HeldNow.load());
    // What the system holds, and the replies its buffers took before they
    // backed up, stopped the flood long before its end.
    EXPECT_LT(sent, kFloodBytes / 2);
    EXPECT_EQ(pair.Record->FinishReason.load(), -1);
    const long residentHeld = pop3test::ResidentKiB();
    ASSERT_GT(residentBefore, 0);
    EXPECT_LT(residentHeld - residentBefore, 8 * 1024) << "KiB grown";
    RecordProperty("bytes_sent_until_held", std::to_string(sent));

    // Meanwhile another client is served as usual.
    {
        TPop3Pair other;
        ASSERT_TRUE(other.IsOpen());
        other.ExpectGreeting();
        other.Run({{"USER bob\r\n", "+OK Password need for bob\r\n"}, {"QUIT\r\n", kSignOff}});
        other.ExpectClosedWith(kReasonCompleted);
    }

    // The client reads: the rest goes through, then QUIT signs off.
    std::string replies;
    ASSERT_TRUE(pair.SendWhileReading(flood, sent, replies, 12 * pop3test::kWaitMs))
        << "sent " << sent << " of " << flood.size();
    EXPECT_EQ(pair.Record->FinishReason.load(), -1);
    ASSERT_TRUE(pair.Client.Send("\r\nQUIT\r\n"));
    std::string rest;
    EXPECT_TRUE(pair.Client.ReadUntilClosed(rest, 4 * pop3test::kWaitMs));
    replies += rest;
    ASSERT_TRUE(pair.Server->WaitEnded());
    EXPECT_EQ(pair.Record->FinishReason.load(), kReasonCompleted);

    // Every reply is whole; the last one signs off.
    ASSERT_GE(replies.size(), kSignOff.size());
    EXPECT_EQ(replies.substr(replies.size() - kSignOff.size()), kSignOff);
    size_t lines = 0;
    for (size_t at = 0; at < replies.size() - kSignOff.size(); ++lines) {
        const size_t end = replies.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        ASSERT_EQ(replies.compare(at, 5, "-ERR "), 0) << replies.substr(at, end - at);
        at = end + 2;
    }
    if (GetParam().Flood == FloodOfLines) {
        EXPECT_EQ(replies, [&] {
            std::string all;
            for (size_t i = 0; i < flood.size() / 300; ++i) all += kWanted;
            return all + kUnsupported + kSignOff;  // the empty line before QUIT
        }());
    }
    RecordProperty("replies", std::to_string(lines));
    // What the session held stayed within the bounds the whole time.
    EXPECT_LE(pair.Record->MaxReceiveBuffer(), kMaxReceiveBytes + kLargestRead);
    EXPECT_LE(pair.Record->MaxPendingOutput.load(), kMaxPendingReplyBytes);
    EXPECT_FALSE(log.ContainsPart("without a command line"));
}

INSTANTIATE_TEST_SUITE_P(Floods, Pop3ThrottleTest,
                         testing::Values(TThrottleCase{"Lines", FloodOfLines},
                                         TThrottleCase{"RandomOctets", FloodOfRandomOctets}),
                         [](const testing::TestParamInfo<TThrottleCase>& info) {
                             return std::string(info.param.Name);
                         });

// ---------------------------------------------------------------------------
// The time a command line may take
// ---------------------------------------------------------------------------

constexpr uint32_t kLineLimitMs = kMaxLineSeconds * 1000u;

// How the limit is found out: by the next octet that comes, or by the
// worker's periodic check while nothing comes.
enum class TNoticed { NextOctet, TimeoutCheck };

class Pop3LineTimeTest : public testing::TestWithParam<TNoticed> {
  protected:
    // Sends and waits until the session has read it.
    void Trickle(TPop3Pair& pair, const std::string& octets) { pair.Run({{octets, ""}}); }
    // Makes the session look at the time: by one more octet, or by the
    // check.
    void Prod(TPop3Pair& pair) {
        if (GetParam() == TNoticed::NextOctet) {
            Trickle(pair, "x");
        } else {
            pair.CheckTimeoutNow();
        }
    }
    // The session is still there after it has looked.
    void ExpectStillOpen(TPop3Pair& pair) {
        Prod(pair);
        // A check posted before this QUIT-less probe is taken first.
        ASSERT_TRUE(pair.Client.Send("\r\n"));
        pair.SentTotal += 2;
        EXPECT_EQ(pair.Client.Read(kUnsupported.size()), kUnsupported);
        EXPECT_EQ(pair.Record->FinishReason.load(), -1);
    }
};

// A client that sends a line octet by octet is closed 60 s after the line's
// first octet, with a failure line in the log; every octet is activity, so
// the idle limit alone never ends it. Another client is served meanwhile.
TEST_P(Pop3LineTimeTest, ALineMustEndWithinTheLimit) {
    TWatchdog watchdog;
    testutil::TTestClock clock;
    testutil::TLogCapture log;
    TPop3Pair pair;
    ASSERT_TRUE(pair.IsOpen());
    pair.ExpectGreeting();
    // A line that ends in time restarts nothing that matters: its successor
    // starts the clock with its own first octet.
    Trickle(pair, "N");
    clock.Advance(kLineLimitMs - 1);
    Trickle(pair, "OOP\r\nU");
    EXPECT_EQ(pair.Client.Read(kWanted.size()), kWanted);
    clock.Advance(kLineLimitMs / 2);
    Trickle(pair, "S");
    clock.Advance(kLineLimitMs / 2 - 1);
    ExpectStillOpen(pair);

    Trickle(pair, "U");
    clock.Advance(kLineLimitMs / 2);
    Trickle(pair, "S");
    {
        TPop3Pair other;
        ASSERT_TRUE(other.IsOpen());
        other.ExpectGreeting();
        other.Run({{"USER bob\r\n", "+OK Password need for bob\r\n"}, {"QUIT\r\n", kSignOff}});
        other.ExpectClosedWith(kReasonCompleted);
    }
    clock.Advance(kLineLimitMs / 2);
    Prod(pair);
    std::string rest;
    EXPECT_TRUE(pair.Client.ReadUntilClosed(rest)) << "the session did not close";
    EXPECT_EQ(rest, "");
    ASSERT_TRUE(pair.Server->WaitEnded());
    EXPECT_EQ(pair.Record->FinishReason.load(), kReasonTimeout);
    EXPECT_EQ(log.CountEnding(": client 127.0.0.1 did not end a command line within 60 s; "
                              "connection closed"),
              1u);
    bool atLevel3 = false;
    for (const testutil::TLogLine& line : log.Lines()) {
        if (line.Text.find("did not end a command line") != std::string::npos) {
            atLevel3 = line.Level == 3;
        }
    }
    EXPECT_TRUE(atLevel3);
}

INSTANTIATE_TEST_SUITE_P(Noticed, Pop3LineTimeTest,
                         testing::Values(TNoticed::NextOctet, TNoticed::TimeoutCheck),
                         [](const testing::TestParamInfo<TNoticed>& info) {
                             return std::string(info.param == TNoticed::NextOctet ? "NextOctet"
                                                                                  : "TimeoutCheck");
                         });

// A line left unfinished while the session holds its reading is not timed
// for the time it could not be read: its end may be waiting in the system.
TEST(Pop3LineTimeTest, HeldReadingDoesNotCount) {
    TWatchdog watchdog;
    testutil::TTestClock clock;
    // About 6 MB of listing, which the client does not read at first.
    constexpr int kMessages = 90000;
    TLoginScript script;
    for (int i = 1; i <= kMessages; ++i) {
        script.Messages.emplace_back("/f/inbox/" + std::string(60, 'u') + std::to_string(i), 100);
    }
    TPop3Pair pair(std::move(script));
    ASSERT_TRUE(pair.IsOpen());
    pair.ExpectGreeting();
    pair.Run({{"USER bob\r\n", "+OK Password need for bob\r\n"},
              {"PASS pw\r\n", "+OK maildrop ready\r\n"},
              {"UIDL\r\nNO", ""}});
    // The first octets of NOOP came with UIDL; then the session holds.
    ASSERT_TRUE(pair.Client.Send("O"));
    ASSERT_TRUE(testutil::WaitUntil([&] { return pair.Record->HeldNow.load(); }));
    // Past the line's limit, short of the idle limit (120 s here).
    clock.Advance(kLineLimitMs + kLineLimitMs / 2);
    pair.CheckTimeoutNow();
    ASSERT_TRUE(pair.Client.Send("P\r\n"));
    // The listing, then the answer to NOOP: nothing was closed.
    const std::string head = pair.Client.ReadUntil("\r\n.\r\n", 4 * pop3test::kWaitMs);
    ASSERT_GT(head.size(), 5u * 1000 * 1000);
    EXPECT_EQ(pair.Client.Read(5), "+OK\r\n");
    EXPECT_EQ(pair.Record->FinishReason.load(), -1);
    pair.CloseClientExpect(kReasonNetworkError);
}

}  // namespace
