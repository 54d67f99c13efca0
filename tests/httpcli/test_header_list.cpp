// TIdHeaderList: names, lookup, unfolding, setting and folding.
#include <gtest/gtest.h>

#include "httpCli/IdHeaderList.h"

namespace {

TIdHeaderList ListOf(std::initializer_list<const char*> lines) {
    TIdHeaderList list;
    for (const char* line : lines) list.Add(line);
    return list;
}

TEST(HeaderList, HeaderNameIsTheTextBeforeTheFirstColonUntrimmed) {
    const TIdHeaderList list = ListOf({"Content-Type: x", "Content-Type : x", "no colon", "A:b:c"});
    EXPECT_EQ(list.HeaderName(0), "Content-Type");
    EXPECT_EQ(list.HeaderName(1), "Content-Type ");
    EXPECT_EQ(list.HeaderName(2), "");
    EXPECT_EQ(list.HeaderName(3), "A");
    EXPECT_EQ(list.IndexOfHeader("content-type"), 0);
    EXPECT_EQ(list.IndexOfHeader("Content-Type "), 1);
    EXPECT_EQ(list.IndexOfHeader("Missing"), -1);
}

struct TGetCase {
    const char* Name;
    std::vector<std::string> Lines;
    const char* Header;
    std::string Expected;
};

class GetHeaderCases : public testing::TestWithParam<TGetCase> {};

TEST_P(GetHeaderCases, Reads) {
    TIdHeaderList list;
    for (const std::string& line : GetParam().Lines) list.Add(line);
    EXPECT_EQ(list.GetHeader(GetParam().Header), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    HeaderList, GetHeaderCases,
    testing::Values(
        TGetCase{"Plain", {"X-A: one"}, "X-A", "one"},
        TGetCase{"CaseInsensitive", {"content-length: 12"}, "Content-Length", "12"},
        TGetCase{"SpaceContinuation", {"X-A: one", " two"}, "X-A", "one two"},
        TGetCase{"TabAfterTrailingBlank", {"X-A: one ", "\ttwo"}, "X-A", "one two"},
        TGetCase{"SeveralContinuations", {"X-A: a", "  b", "\tc", "X-B: d"}, "X-A", "a b c"},
        TGetCase{"EmptyLineIsNoContinuation", {"X-A: a", "", " b"}, "X-A", "a"},
        TGetCase{"EmptyValueTakesContinuationAsIs", {"X-A:", " b"}, "X-A", "b"},
        TGetCase{"LeadingBlanksGoTrailingStay", {"X-A:   v  "}, "X-A", "v  "},
        TGetCase{"FirstOfTwo", {"X-A: 1", "X-A: 2"}, "X-A", "1"},
        TGetCase{"Absent", {"X-A: 1"}, "X-B", ""},
        TGetCase{"BlankBeforeColonDoesNotMatch", {"Content-Type : x"}, "Content-Type", ""}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(HeaderList, SetHeaderAppendsThenReplaces) {
    TIdHeaderList list = ListOf({"Accept: a"});
    list.SetHeader("Proxy-Connection", "Keep-Alive");
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list[1], "Proxy-Connection: Keep-Alive");
    list.SetHeader("Proxy-Connection", "Keep-Alive");
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list[1], "Proxy-Connection: Keep-Alive");
    list.SetHeader("proxy-connection", "close");
    EXPECT_EQ(list[1], "proxy-connection: close");
}

TEST(HeaderList, SetHeaderReplacesContinuationsToo) {
    TIdHeaderList list = ListOf({"X-A: one", " two", "X-B: b"});
    list.SetHeader("X-A", "new");
    EXPECT_EQ(list.Lines(), (std::vector<std::string>{"X-A: new", "X-B: b"}));
}

TEST(HeaderList, SetHeaderEmptyRemovesFirstWithContinuations) {
    TIdHeaderList list = ListOf({"X-A: 1", " more", "X-B: b", "X-A: 2"});
    list.SetHeader("X-A", "");
    EXPECT_EQ(list.Lines(), (std::vector<std::string>{"X-B: b", "X-A: 2"}));
    list.SetHeader("X-C", "");
    EXPECT_EQ(list.Count(), 2);
}

TEST(HeaderList, SetHeaderFoldsALongValue) {
    TIdHeaderList list;
    std::string value;
    for (int i = 0; i < 30; ++i) value += "word ";
    value += "end";
    list.SetHeader("X-Long", value);
    ASSERT_GT(list.Count(), 1);
    for (int i = 1; i < list.Count(); ++i) EXPECT_TRUE(TIdHeaderList::IsContinuation(list[i]));
    EXPECT_EQ(list.GetHeader("X-Long"), value);
}

TEST(HeaderList, RemoveContinuations) {
    TIdHeaderList list = ListOf({"A: 1", " x", "\ty", "B: 2", " z"});
    list.RemoveContinuations(0);
    EXPECT_EQ(list.Lines(), (std::vector<std::string>{"A: 1", "B: 2", " z"}));
    list.RemoveContinuations(1);
    EXPECT_EQ(list.Lines(), (std::vector<std::string>{"A: 1", "B: 2"}));
}

// "X-Test:" and words of four letters one space apart, cut to length.
std::string WordLine(size_t length) {
    std::string line = "X-Test:";
    while (line.size() < length) line += " abcd";
    return line.substr(0, length);
}

TEST(HeaderList, FoldKeepsA79CharacterLine) {
    const std::string line = WordLine(79);
    ASSERT_EQ(line.size(), 79u);
    EXPECT_EQ(TIdHeaderList().FoldHeader(line), std::vector<std::string>{line});
}

TEST(HeaderList, FoldBreaksAn80CharacterLineInto77And3) {
    const std::string line = WordLine(80);
    const std::vector<std::string> pieces = TIdHeaderList().FoldHeader(line);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].size(), 77u);
    EXPECT_EQ(pieces[1].size(), 3u);
    EXPECT_EQ(pieces[1][0], ' ');
    EXPECT_EQ(pieces[0] + " " + pieces[1].substr(1), line);
}

struct TFoldCase {
    const char* Name;
    std::string Line;
    std::vector<std::string> Expected;
};

class FoldCases : public testing::TestWithParam<TFoldCase> {};

TEST_P(FoldCases, Folds) {
    EXPECT_EQ(TIdHeaderList().FoldHeader(GetParam().Line), GetParam().Expected);
}

const std::string kQuoted = "X-Q: \"" + std::string(90, 'q').replace(40, 1, " ") + "\" tail";
const std::string kNoBlank = "X-N:" + std::string(100, 'n');
const std::string kLeadLast = std::string(85, 'a').replace(10, 1, " ") + "\x81";

INSTANTIATE_TEST_SUITE_P(
    HeaderList, FoldCases,
    testing::Values(
        TFoldCase{"Short", "X-A: b", {"X-A: b"}},
        TFoldCase{"NoBlankPastStart", kNoBlank, {kNoBlank}},
        // The blank inside the quotes is never a break: the quoted stretch
        // stays whole between the blanks around it.
        TFoldCase{"QuotesNeverBroken", kQuoted, {"X-Q:", " " + kQuoted.substr(5, 92), " tail"}},
        TFoldCase{"ExistingBreakKept", "X-A: one\r\n two", {"X-A: one", " two"}},
        // A lead byte as the very last byte: nothing past the end is read.
        TFoldCase{
            "LeadByteAtEnd", kLeadLast, {kLeadLast.substr(0, 10), " " + kLeadLast.substr(11)}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(HeaderList, FoldNeverBreaksInsideADoubleByteCharacter) {
    // A lead byte followed by a space: that space is the second byte.
    std::string line = "X-D:";
    while (line.size() < 76) line += 'x';
    line += "\x81 ";
    line += std::string(20, 'y');
    const std::vector<std::string> pieces = TIdHeaderList().FoldHeader(line);
    EXPECT_EQ(pieces, std::vector<std::string>{line});
}

TEST(HeaderList, SetTextSplitsAtEveryKindOfLineEnd) {
    TIdHeaderList list;
    list.SetText("a\r\nb\rc\nd\r\n\r\ne");
    EXPECT_EQ(list.Lines(), (std::vector<std::string>{"a", "b", "c", "d", "", "e"}));
    EXPECT_EQ(list.Text(), "a\r\nb\r\nc\r\nd\r\n\r\ne\r\n");
}

}  // namespace
