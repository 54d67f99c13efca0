// The maildrop and the pure parts of the POP3 dialogue: command recognition,
// argument scanning and the PASS argument.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "HttpMisc/MD5.h"
#include "POP3SO/Maildrop.h"
#include "POP3SO/POP3SO.h"

namespace {

struct TUidCase {
    std::string Href;
    std::string Uid;  // empty: the MD5 digest of the whole href
};

// RFC 1321's digest of the empty text.
const char* const kMd5OfEmpty = "d41d8cd98f00b204e9800998ecf8427e";

std::vector<TUidCase> UidCases() {
    return {
        {"/inbox/abc", "abc"},
        {"http://mail.example/svcs/folders/inbox/MSG1001.eml", "MSG1001.eml"},
        {"plainname", "plainname"},
        {"a/b/c/d", "d"},
        {"/f/!~", "!~"},
        {"/f/" + std::string(70, 'x'), std::string(70, 'x')},
        // No RFC 1939 unique-id in the segment: the digest stands in.
        {"", ""},
        {"/", ""},
        {"/folder/", ""},
        {"no slash but spaces", ""},
        {"/f/m1\r\n.\r\n+OK", ""},
        {"/f/" + std::string(71, 'x'), ""},
        {"/f/" + std::string(1000000, 'y'), ""},
        {"/f/tab\tin", ""},
        {"/f/del\x7f", ""},
        {"/f/8bit\xe9", ""},
    };
}

TEST(MaildropTest, UidOfIsTheLastSegmentOrADigest) {
    const std::vector<TUidCase> cases = UidCases();
    Maildrop drop;
    for (const TUidCase& c : cases) drop.AddMessage(c.Href, 10);
    ASSERT_EQ(drop.EntryCount(), static_cast<int>(cases.size()));
    for (size_t i = 0; i < cases.size(); ++i) {
        const TUidCase& c = cases[i];
        SCOPED_TRACE(c.Href.substr(0, 80));
        const std::string uid = drop.UidOf(static_cast<int>(i));
        EXPECT_EQ(Maildrop::UidOfHref(c.Href), uid);
        EXPECT_EQ(uid, c.Uid.empty() ? MD5Hex(c.Href) : c.Uid);
        // Every id is one an RFC 1939 client takes.
        ASSERT_GE(uid.size(), 1u);
        EXPECT_LE(uid.size(), 70u);
        for (char ch : uid) {
            EXPECT_GE(static_cast<unsigned char>(ch), 0x21);
            EXPECT_LE(static_cast<unsigned char>(ch), 0x7E);
        }
    }
    EXPECT_EQ(Maildrop::UidOfHref(""), kMd5OfEmpty);
    // The same href gives the same id; another href another one.
    EXPECT_EQ(Maildrop::UidOfHref("/f/a b"), Maildrop::UidOfHref("/f/a b"));
    EXPECT_NE(Maildrop::UidOfHref("/f/a b"), Maildrop::UidOfHref("/g/a b"));
}

TEST(MaildropTest, EmptyMaildrop) {
    Maildrop drop;
    EXPECT_EQ(drop.EntryCount(), 0);
    EXPECT_EQ(drop.LiveCount(), 0);
    EXPECT_EQ(drop.LiveSize(), 0);
    EXPECT_TRUE(drop.IsEmpty());
}

TEST(MaildropTest, DeletedEntriesKeepTheirPlaceAndLeaveTheTotals) {
    Maildrop drop;
    drop.AddMessage("/f/inbox/m1", 100);
    drop.AddMessage("/f/inbox/m2", 200);
    drop.AddMessage("/f/inbox/m3", 300);
    EXPECT_EQ(drop.LiveCount(), 3);
    EXPECT_EQ(drop.LiveSize(), 600);
    drop.MarkDeleted(1);
    EXPECT_EQ(drop.EntryCount(), 3);
    EXPECT_EQ(drop.LiveCount(), 2);
    EXPECT_EQ(drop.LiveSize(), 400);
    EXPECT_FALSE(drop.IsDeleted(0));
    EXPECT_TRUE(drop.IsDeleted(1));
    EXPECT_EQ(drop.Href(2), "/f/inbox/m3");
    EXPECT_EQ(drop.Size(2), 300);
    drop.MarkDeleted(0);
    drop.MarkDeleted(2);
    EXPECT_EQ(drop.LiveCount(), 0);
    EXPECT_EQ(drop.LiveSize(), 0);
    EXPECT_EQ(drop.EntryCount(), 3);
    drop.UndeleteAll();
    EXPECT_EQ(drop.LiveCount(), 3);
    EXPECT_EQ(drop.LiveSize(), 600);
}

TEST(MaildropTest, RemoveFirstTakesTheHeadOfBothLists) {
    Maildrop drop;
    drop.AddMessage("/a/m1", 1);
    drop.AddMessage("/a/m2", 2);
    drop.AddMessage("/a/m3", 3);
    drop.MarkDeleted(1);
    drop.RemoveFirst();
    ASSERT_EQ(drop.EntryCount(), 2);
    EXPECT_EQ(drop.Href(0), "/a/m2");
    EXPECT_TRUE(drop.IsDeleted(0));
    EXPECT_EQ(drop.Size(1), 3);
    EXPECT_FALSE(drop.IsDeleted(1));
    drop.RemoveFirst();
    drop.RemoveFirst();
    EXPECT_TRUE(drop.IsEmpty());
    drop.RemoveFirst();  // on an empty list: nothing
    EXPECT_EQ(drop.EntryCount(), 0);
}

TEST(MaildropTest, LiveSizeDoesNotWrapPastTheSignedRange) {
    Maildrop drop;
    const int32_t big = std::numeric_limits<int32_t>::max();
    drop.AddMessage("/a/1", big);
    drop.AddMessage("/a/2", big);
    EXPECT_EQ(drop.LiveSize(), big);
    drop.MarkDeleted(1);
    EXPECT_EQ(drop.LiveSize(), big);
}

struct TParseCase {
    const char* Line;
    uint8_t Command;
};

const TParseCase kParseCases[] = {
    {"USER bob\r\n", kCmdUser}, {"user bob\r\n", kCmdUser}, {"USERX bob\r\n", kCmdUser},
    {"PASS x\r\n", kCmdPass},   {"STAT\r\n", kCmdStat},     {"list\r\n", kCmdList},
    {"LiSt 2\r\n", kCmdList},   {"RETR 1\r\n", kCmdRetr},   {"DELE 1\r\n", kCmdDele},
    {"NOOP\r\n", kCmdNoop},     {"RSET\r\n", kCmdRset},     {"QUIT\r\n", kCmdQuit},
    {"TOP 1 2\r\n", kCmdTop},   {"top 1\r\n", kCmdTop},     {"UIDL\r\n", kCmdUidl},
    {"APOP a b\r\n", kCmdApop}, {"TOP\r\n", kCmdUnknown},   {"XYZ\r\n", kCmdUnknown},
    {"\r\n", kCmdUnknown},      {"", kCmdUnknown},          {"NOO", kCmdUnknown},
    {"NOOP", kCmdNoop},         {"TOP ", kCmdTop},          {" USER bob\r\n", kCmdUnknown},
};

TEST(Pop3ParseTest, ParseCommandComparesTheFirstFourCharacters) {
    for (const TParseCase& c : kParseCases) {
        EXPECT_EQ(TPOP3SO::ParseCommand(c.Line), c.Command) << '"' << c.Line << '"';
    }
}

struct TWordCase {
    const char* Line;
    int N;
    const char* Word;
};

const TWordCase kWordCases[] = {
    {"USER  bob\r\n", 1, "bob"},
    {"USER bob\r\n", 0, "USER"},
    {"USER\r\n", 1, ""},
    {"USER \r\n", 1, ""},
    {"TOP 1 10\r\n", 1, "1"},
    {"TOP 1 10\r\n", 2, "10"},
    {"TOP 1\r\n", 2, ""},
    {"TOP   1    10   \r\n", 2, "10"},
    {"LIST x1\r\n", 1, "x1"},
    {"LIST 1\r\nLIST 2\r\n", 1, "1"},  // the scan never passes the first line end
    {"LIST\r\nLIST 2\r\n", 1, ""},     //
    {"LIST 1\nX 2\r\n", 2, ""},        //
    {"LIST\t1\r\n", 1, ""},            // only the blank separates
    {"LIST\t1\r\n", 0, "LIST\t1"},     //
    {"LIST 1\t\r\n", 1, "1"},          // trimmed of codes 0 to 32
    {"LIST \t1\r\n", 1, "1"},          //
    {"USER a b c\r\n", 3, "c"},        //
    {"USER a b c\r\n", 4, ""},         //
    {"NOOP", 1, ""},                   //
    {"", 0, ""},                       //
};

TEST(Pop3ParseTest, GetWordScansBlankSeparatedWords) {
    for (const TWordCase& c : kWordCases) {
        EXPECT_EQ(TPOP3SO::GetWord(c.Line, c.N), c.Word) << '"' << c.Line << "\" word " << c.N;
    }
}

struct TPassCase {
    const char* Line;
    const char* Password;
};

const TPassCase kPassCases[] = {
    {"PASS secret\r\n", "secret"},
    {"PASS two words\r\n", "two words"},
    {"PASS   lead  inner  trail  \r\n", "lead  inner  trail  "},
    {"PASS\r\n", ""},
    {"PASS \r\n", ""},
    {"PASS x\nPASS y\r\n", "x"},
    {"PASS a\tb\r\n", "a\tb"},
    {"pass Mixed Case\r\n", "Mixed Case"},
    {"PASSX word\r\n", "word"},
    {"PASS", ""},
};

TEST(Pop3ParseTest, PassArgumentKeepsBlanksUpToTheLineEnd) {
    for (const TPassCase& c : kPassCases) {
        EXPECT_EQ(TPOP3SO::GetPassArgument(c.Line), c.Password) << '"' << c.Line << '"';
    }
}

}  // namespace
