// The relay of message data to the POP3 client: CR LF line ends, dot-stuffing
// and the TOP line count, the same for every split of the data.
#include <gtest/gtest.h>

#include "POP3SO/HttpMailRelay.h"

using namespace httpmail;

namespace {

// A small fixed generator: the same pieces on every run.
class TNumbers {
  public:
    explicit TNumbers(uint32_t start) : State_(start) {}
    uint32_t Below(uint32_t bound) {
        State_ = State_ * 1103515245u + 12345u;
        return (State_ >> 16) % bound;
    }

  private:
    uint32_t State_;
};

// -1: a whole message (RETR); otherwise TOP with that many body lines.
std::string RelayWhole(const std::string& data, int topLines) {
    TMessageRelay relay;
    if (topLines < 0) {
        relay.StartMessage();
    } else {
        relay.StartTop(topLines);
    }
    std::string out;
    relay.Relay(data, out);
    return out;
}

std::string RelaySplit(const std::string& data, int topLines, size_t cut1, size_t cut2) {
    TMessageRelay relay;
    if (topLines < 0) {
        relay.StartMessage();
    } else {
        relay.StartTop(topLines);
    }
    std::string out;
    relay.Relay(data.substr(0, cut1), out);
    relay.Relay(data.substr(cut1, cut2 - cut1), out);
    relay.Relay(data.substr(cut2), out);
    return out;
}

struct TRelayCase {
    const char* Name;
    std::string Data;
    int TopLines;
    std::string Out;
    bool Done;
};

const TRelayCase kCases[] = {
    {"CR LF unchanged", "a\r\nb\r\n", -1, "a\r\nb\r\n", false},
    {"lone LF", "a\nb\n", -1, "a\r\nb\r\n", false},
    {"lone CR", "a\rb\r", -1, "a\r\nb\r\n", false},
    {"LF CR is two line ends", "a\n\rb", -1, "a\r\n\r\nb", false},
    {"CR CR LF", "a\r\r\nb", -1, "a\r\n\r\nb", false},
    {"dot line stuffed", "a\r\n.b\r\n..\r\n.\r\n", -1, "a\r\n..b\r\n...\r\n..\r\n", false},
    {"dot at the very start", ".x", -1, "..x", false},
    {"dot inside a line", "a.b\r\n", -1, "a.b\r\n", false},
    {"dot after lone LF", "a\n.\n", -1, "a\r\n..\r\n", false},
    {"empty", "", -1, "", false},
    {"TOP 0", "H: 1\r\nI: 2\r\n\r\nb1\r\nb2\r\n", 0, "H: 1\r\nI: 2\r\n\r\n", true},
    {"TOP 1", "H: 1\r\n\r\nb1\r\nb2\r\n", 1, "H: 1\r\n\r\nb1\r\n", true},
    {"TOP 2 with LF ends", "H: 1\n\nb1\nb2\nb3\n", 2, "H: 1\r\n\r\nb1\r\nb2\r\n", true},
    {"TOP past the end", "H: 1\r\n\r\nb1", 10, "H: 1\r\n\r\nb1", false},
    {"TOP without a body", "H: 1\r\nI: 2", 5, "H: 1\r\nI: 2", false},
    {"TOP stuffs too", "H: 1\r\n\r\n.b\r\nc\r\n", 1, "H: 1\r\n\r\n..b\r\n", true},
    {"TOP at an empty body line", "H\r\n\r\n\r\nx\r\n", 1, "H\r\n\r\n\r\n", true},
    {"TOP huge count", "H\r\n\r\nb\r\n", 99999999, "H\r\n\r\nb\r\n", false},
};

}  // namespace

TEST(MessageRelay, Table) {
    for (const TRelayCase& c : kCases) {
        SCOPED_TRACE(c.Name);
        TMessageRelay relay;
        if (c.TopLines < 0) {
            relay.StartMessage();
        } else {
            relay.StartTop(c.TopLines);
        }
        std::string out;
        relay.Relay(c.Data, out);
        EXPECT_EQ(out, c.Out);
        EXPECT_EQ(relay.Done(), c.Done);
    }
}

// Every split of the data in three pieces gives the output of the whole.
TEST(MessageRelay, EverySplitGivesTheSameOutput) {
    for (const TRelayCase& c : kCases) {
        SCOPED_TRACE(c.Name);
        const std::string whole = RelayWhole(c.Data, c.TopLines);
        for (size_t a = 0; a <= c.Data.size(); ++a) {
            for (size_t b = a; b <= c.Data.size(); ++b) {
                ASSERT_EQ(RelaySplit(c.Data, c.TopLines, a, b), whole) << a << "," << b;
            }
        }
    }
}

// A CR LF cut between two pieces is one line end, not two.
TEST(MessageRelay, CrLfAcrossPieces) {
    TMessageRelay relay;
    relay.StartMessage();
    std::string out;
    relay.Relay("a\r", out);
    relay.Relay("\n.b", out);
    EXPECT_EQ(out, "a\r\n..b");
}

TEST(MessageRelay, OneOctetAtATime) {
    const std::string data = "From: x\r\n\r\n.\r\nline\n..two\rend";
    TMessageRelay relay;
    relay.StartMessage();
    std::string out;
    for (char c : data) relay.Relay(std::string(1, c), out);
    EXPECT_EQ(out, "From: x\r\n\r\n..\r\nline\r\n...two\r\nend");
}

TEST(MessageRelay, StartResetsTheState) {
    TMessageRelay relay;
    relay.StartTop(0);
    std::string out;
    relay.Relay("H\r\n\r\nbody", out);
    ASSERT_TRUE(relay.Done());
    relay.StartMessage();
    out.clear();
    relay.Relay(".x\r", out);
    EXPECT_FALSE(relay.Done());
    EXPECT_EQ(out, "..x\r\n");
}

// The way the session relays: a piece that passes unchanged goes on as it
// came, the others through Relay. Every split of every case in three pieces
// gives the output of the whole, and a clean piece is recognised as such.
TEST(MessageRelay, PiecesThatPassUnchangedGiveTheSameOutput) {
    auto relayAsTheSessionDoes = [](const std::string& data, int topLines, size_t a, size_t b,
                                    int& passed) {
        TMessageRelay relay;
        if (topLines < 0) {
            relay.StartMessage();
        } else {
            relay.StartTop(topLines);
        }
        std::string out;
        for (const std::string& piece :
             {data.substr(0, a), data.substr(a, b - a), data.substr(b)}) {
            if (relay.PassesUnchanged(piece)) {
                out += piece;
                ++passed;
            } else {
                relay.Relay(piece, out);
            }
        }
        return out;
    };
    std::vector<TRelayCase> cases(std::begin(kCases), std::end(kCases));
    cases.push_back({"mixed lines", "a\r\n\r\nb.c\r\n.d\r\ne\nf\rg\r\n\r\n", -1, "", false});
    cases.push_back({"clean lines", "From: x\r\n\r\nline one\r\nline two\r\n", -1, "", false});
    for (const TRelayCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string whole = RelayWhole(c.Data, c.TopLines);
        for (size_t a = 0; a <= c.Data.size(); ++a) {
            for (size_t b = a; b <= c.Data.size(); ++b) {
                int passed = 0;
                ASSERT_EQ(relayAsTheSessionDoes(c.Data, c.TopLines, a, b, passed), whole)
                    << a << "," << b;
            }
        }
    }
    // Clean CR LF lines pass whole, and so do their pieces cut inside a line.
    TMessageRelay relay;
    relay.StartMessage();
    EXPECT_TRUE(relay.PassesUnchanged("From: x\r\n\r\nline one\r\nline t"));
    EXPECT_TRUE(relay.PassesUnchanged("wo\r\n"));
    EXPECT_FALSE(relay.PassesUnchanged(".dot\r\n"));
    EXPECT_FALSE(relay.PassesUnchanged("lone\n"));
    EXPECT_FALSE(relay.PassesUnchanged("ends in CR\r"));
    TMessageRelay top;
    top.StartTop(1);
    EXPECT_FALSE(top.PassesUnchanged("H: 1\r\n\r\nb\r\n"));
}

// The quick check against Relay itself, on pieces long enough for the check's
// blocks of octets, with line ends, lone CRs and LFs and dots at every place:
// a piece passes exactly when Relay would give it back unchanged, and the
// relay goes on the same way after it.
TEST(MessageRelay, PassesUnchangedAgreesWithRelayOnLongPieces) {
    const char kOctets[] = {'a', 'b', '\r', '\n', '.'};
    TNumbers numbers(12345);
    auto next = [&numbers](uint32_t bound) { return numbers.Below(bound); };
    int passedCount = 0;
    for (int round = 0; round < 20000; ++round) {
        // Mostly clean CR LF lines, with a few odd octets dropped in.
        std::string piece;
        const size_t length = next(90);
        while (piece.size() < length) {
            const uint32_t pick = next(40);
            if (pick < 30) {
                piece += static_cast<char>('c' + pick % 20);
            } else if (pick < 36) {
                piece += "\r\n";
            } else {
                piece += kOctets[next(sizeof kOctets)];
            }
        }
        const std::string before = round % 2 == 0 ? "x\r\n" : "x";
        SCOPED_TRACE(testing::Message() << "round " << round << " before " << before.size());
        TMessageRelay quick;
        TMessageRelay full;
        std::string quickOut;
        std::string fullOut;
        quick.StartMessage();
        full.StartMessage();
        quick.Relay(before, quickOut);
        full.Relay(before, fullOut);
        std::string relayed;
        full.Relay(piece, relayed);
        fullOut += relayed;
        const bool passes = quick.PassesUnchanged(piece);
        ASSERT_EQ(passes, !piece.empty() && relayed == piece);
        if (passes) {
            quickOut += piece;
            ++passedCount;
        } else {
            quick.Relay(piece, quickOut);
        }
        quick.Relay(".next\r\n", quickOut);
        full.Relay(".next\r\n", fullOut);
        ASSERT_EQ(quickOut, fullOut);
    }
    // The table of pieces gives both answers often.
    EXPECT_GT(passedCount, 1000);
    EXPECT_LT(passedCount, 19000);
}

// The check's inner loop in each width of lanes against the rule octet by
// octet: the same answer and the same stopping place, on pieces with line
// ends, lone CRs and LFs and dots at every place of a block, and at every
// offset from the buffer's start.
TEST(MessageRelay, BlockChecksOfEveryWidthAgreeWithTheRule) {
    struct TCheck {
        const char* Name;
        TCleanBlocks Check;
        size_t Block;  // octets a step
    };
    std::vector<TCheck> checks = {{"narrow", CleanBlocksNarrow, 64}};
    if (CleanBlocksWide() != nullptr) checks.push_back({"wide", CleanBlocksWide(), 128});
    auto outOfForm = [](unsigned char before, unsigned char octet) {
        return (octet == '\n') != (before == '\r') || (octet == '.' && before == '\n');
    };
    TNumbers numbers(777);
    auto next = [&numbers](uint32_t bound) { return numbers.Below(bound); };
    int clean = 0;
    for (int round = 0; round < 4000; ++round) {
        std::string piece;
        const size_t length = 1 + next(700);
        const bool mostlyClean = round % 2 == 0;
        while (piece.size() < length) {
            const uint32_t pick = next(mostlyClean ? 2000 : 60);
            if (pick < 45) {
                piece += static_cast<char>('a' + pick % 26);
            } else if (pick < 55) {
                piece += "\r\n";
            } else {
                piece += "\r\n."[next(3)];
            }
            if (mostlyClean && piece.size() % 64 == 62) piece += "\r\n";
        }
        const auto* data = reinterpret_cast<const unsigned char*>(piece.data());
        for (const TCheck& c : checks) {
            SCOPED_TRACE(testing::Message() << c.Name << " round " << round);
            for (size_t from = 1; from < std::min<size_t>(piece.size(), 5); ++from) {
                size_t at = from;
                const bool passed = c.Check(data, at, piece.size());
                ASSERT_LE(at, piece.size());
                ASSERT_EQ((at - from) % c.Block, 0u);
                // Every octet of the blocks passed is in form.
                for (size_t i = from; i < at; ++i) ASSERT_FALSE(outOfForm(data[i - 1], data[i])) << i;
                if (passed) {
                    ++clean;
                    EXPECT_LT(piece.size() - at, c.Block)
                        << "the blocks stopped while a whole block was left";
                    continue;
                }
                // The block it stopped at holds an octet out of form.
                ASSERT_LE(at + c.Block, piece.size());
                bool found = false;
                for (size_t i = at; i < at + c.Block && !found; ++i)
                    found = outOfForm(data[i - 1], data[i]);
                EXPECT_TRUE(found) << "a block failed with every octet in form, at " << at;
            }
        }
    }
    EXPECT_GT(clean, 100);
}
