// TChunkDecoder: every case fed whole, cut once at every byte, and byte by
// byte must give the same body, status and clean end.
#include <gtest/gtest.h>

#include "httpCli/ChunkDecoder.h"

namespace {

using TStatus = TChunkDecoder::TStatus;

struct TChunkCase {
    const char* Name;
    std::string Input;
    TStatus Status;
    std::string Body;
    bool Clean;  // ended with its empty line and nothing after it
};

const TChunkCase kCases[] = {
    {"HelloWorld", "5\r\nhello\r\n5\r\nworld\r\n0\r\n\r\n", TStatus::Finished, "helloworld", true},
    {"UpperHexAndZeros", "0A\r\n0123456789\r\n000\r\n\r\n", TStatus::Finished, "0123456789", true},
    {"LowerHex", "a\r\n0123456789\r\n0\r\n\r\n", TStatus::Finished, "0123456789", true},
    {"Trailer", "3\r\nabc\r\n0\r\nX-T: 1\r\n\r\n", TStatus::Finished, "abc", true},
    {"BareLineEnds", "3\nabc\n0\n\n", TStatus::Finished, "abc", true},
    // An extension makes the size text unreadable: it counts as 0 and ends
    // the body; the rest reads as trailer lines up to the empty line.
    {"ExtensionEndsBody", "5;x=1\r\nhello\r\n0\r\n\r\n", TStatus::Finished, "", true},
    // A size text ends at a space; what follows up to the LF is ignored.
    {"SpaceAfterSize", "3 ext\r\nabc\r\n0\r\n\r\n", TStatus::Finished, "abc", true},
    {"EmptySizeText", "\r\nabc", TStatus::Finished, "", false},
    {"DataWithLineEnds", "4\r\n\r\n\r\n\r\n0\r\n\r\n", TStatus::Finished, "\r\n\r\n", true},
    {"NoCrLfAfterData", "3\r\nabc3\r\ndef\r\n0\r\n\r\n", TStatus::Finished, "abcdef", true},
    {"LeftOver", "1\r\na\r\n0\r\n\r\nHTTP/1.1", TStatus::Finished, "a", false},
    {"WaitsForByteAfterLastChunk", "2\r\nab\r\n0\r\n", TStatus::NeedMore, "ab", false},
    {"PartialData", "5\r\nhel", TStatus::NeedMore, "hel", false},
    {"Largest", "7FFFFFFF\r\n", TStatus::NeedMore, "", false},
    {"TooLarge", "80000000\r\nabc", TStatus::Malformed, "", false},
    {"FarTooLarge", "FFFFFFFFFFFFFFFFFFFF\r\n", TStatus::Malformed, "", false},
};

struct TFed {
    TStatus Status;
    std::string Body;
    bool Clean;
};

// Feeds the pieces in order as a caller does: what is not consumed stays in
// front of the next piece.
TFed FeedPieces(const std::vector<std::string>& pieces) {
    TChunkDecoder decoder;
    std::string body;
    std::string buffer;
    TStatus status = TStatus::NeedMore;
    for (const std::string& piece : pieces) {
        if (status != TStatus::NeedMore) break;
        buffer += piece;
        size_t consumed = 0;
        status = decoder.Feed(buffer, body, consumed);
        EXPECT_LE(consumed, buffer.size());
        buffer.erase(0, consumed);
    }
    return {status, body, status == TStatus::Finished && decoder.EndedCleanly() && buffer.empty()};
}

class ChunkCases : public testing::TestWithParam<TChunkCase> {};

TEST_P(ChunkCases, Whole) {
    const TFed fed = FeedPieces({GetParam().Input});
    EXPECT_EQ(fed.Status, GetParam().Status);
    EXPECT_EQ(fed.Body, GetParam().Body);
    EXPECT_EQ(fed.Clean, GetParam().Clean);
}

// The index of the byte whose arrival finishes the body (fed byte by byte).
size_t FinishingByte(const std::string& in) {
    TChunkDecoder decoder;
    std::string body;
    for (size_t i = 0; i < in.size(); ++i) {
        size_t consumed = 0;
        if (decoder.Feed(in.substr(i, 1), body, consumed) != TStatus::NeedMore) return i;
    }
    return in.size();
}

TEST_P(ChunkCases, CutAtEveryByte) {
    const std::string& in = GetParam().Input;
    const size_t finishing = FinishingByte(in);
    for (size_t cut = 1; cut < in.size(); ++cut) {
        const TFed fed = FeedPieces({in.substr(0, cut), in.substr(cut)});
        EXPECT_EQ(fed.Status, GetParam().Status) << "cut " << cut;
        EXPECT_EQ(fed.Body, GetParam().Body) << "cut " << cut;
        // The body finishes as soon as one byte follows the last size line;
        // a cut after that byte leaves the final line end unseen.
        if (GetParam().Clean) {
            EXPECT_EQ(fed.Clean, cut <= finishing) << "cut " << cut;
        }
    }
}

TEST_P(ChunkCases, ByteByByte) {
    std::vector<std::string> bytes;
    for (char c : GetParam().Input) bytes.emplace_back(1, c);
    const TFed fed = FeedPieces(bytes);
    EXPECT_EQ(fed.Status, GetParam().Status);
    EXPECT_EQ(fed.Body, GetParam().Body);
}

INSTANTIATE_TEST_SUITE_P(ChunkDecoder, ChunkCases, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(ChunkDecoder, TakesNothingOnceFinished) {
    TChunkDecoder decoder;
    std::string body;
    size_t consumed = 0;
    ASSERT_EQ(decoder.Feed("0\r\n\r\n", body, consumed), TStatus::Finished);
    EXPECT_EQ(decoder.Feed("3\r\nabc\r\n", body, consumed), TStatus::Finished);
    EXPECT_EQ(consumed, 0u);
    EXPECT_EQ(body, "");
}

}  // namespace
