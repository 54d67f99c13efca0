// DATA's decoder: dot-unstuffing and the end line, fed whole and split at
// every octet, with what follows the end line left for the commands.
#include <gtest/gtest.h>

#include <string>

#include "SMTP/DotDecoder.h"

namespace {

struct TCase {
    const char* Name;
    std::string Input;
    std::string Message;  // what the decoder gives
    bool Ends;
    std::string Rest;  // what it leaves after the end line
};

const TCase kCases[] = {
    {"Plain", "a\r\nb\r\n.\r\n", "a\r\nb\r\n", true, ""},
    {"StuffedDot", "..x\r\n.\r\n", ".x\r\n", true, ""},
    {"DoubleStuffed", "...\r\n.\r\n", "..\r\n", true, ""},
    {"DotInsideLine", "a.b\r\n.\r\n", "a.b\r\n", true, ""},
    {"EmptyMessage", ".\r\n", "", true, ""},
    {"DotCrThenText", ".\rx\r\n.\r\n", "\rx\r\n", true, ""},
    {"LfLineEnds", "a\n.\n", "a\n", true, ""},
    {"PipelinedAfterEnd", "a\r\n.\r\nQUIT\r\n", "a\r\n", true, "QUIT\r\n"},
    {"NoEndYet", "a\r\n.b", "a\r\nb", false, ""},
    {"EightBit", "\xe4\xff\r\n.\r\n", "\xe4\xff\r\n", true, ""},
};

class DotDecoderTest : public ::testing::TestWithParam<TCase> {};

TEST_P(DotDecoderTest, WholeInput) {
    const TCase& c = GetParam();
    TDotDecoder decoder;
    std::string out;
    const size_t used = decoder.Decode(c.Input, out);
    EXPECT_EQ(out, c.Message);
    EXPECT_EQ(decoder.Ended(), c.Ends);
    EXPECT_EQ(c.Input.substr(used), c.Rest);
}

TEST_P(DotDecoderTest, SplitAtEveryOctet) {
    const TCase& c = GetParam();
    for (size_t cut = 0; cut <= c.Input.size(); ++cut) {
        TDotDecoder decoder;
        std::string out;
        const std::string first = c.Input.substr(0, cut);
        size_t used = decoder.Decode(first, out);
        std::string rest = first.substr(used) + c.Input.substr(cut);
        if (!decoder.Ended()) {
            used = decoder.Decode(rest, out);
            rest = rest.substr(used);
        }
        EXPECT_EQ(out, c.Message) << "cut at " << cut;
        EXPECT_EQ(decoder.Ended(), c.Ends) << "cut at " << cut;
        EXPECT_EQ(rest, c.Rest) << "cut at " << cut;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DotDecoderTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
