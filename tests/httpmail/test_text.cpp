// The texts of the HTTPMail dialogue: request bodies, the element scanner,
// entity decoding, the end test of message data, sizes and MOVE lines.
#include <gtest/gtest.h>

#include <random>

#include "POP3SO/HttpMailText.h"
#include "POP3SO/Maildrop.h"

using namespace httpmail;

TEST(RequestBodies, LengthsAndLineEnds) {
    EXPECT_EQ(kFolderListBody.size(), 283u);
    EXPECT_EQ(kInboxListBody.size(), 305u);
    for (const std::string* body : {&kGatewayBody, &kFolderListBody, &kInboxListBody}) {
        EXPECT_EQ(body->substr(0, 23), "<?xml version=\"1.0\"?>\r\n");
        EXPECT_EQ(body->substr(body->size() - 15), "\r\n</D:propfind>")
            << "no CR LF after the last line";
        // Every LF belongs to a CR LF.
        for (size_t i = 0; i < body->size(); ++i) {
            if ((*body)[i] == '\n') {
                EXPECT_EQ((*body)[i - 1], '\r');
            }
        }
    }
}

TEST(RequestBodies, GatewayBodyExactly) {
    const std::string expected =
        "<?xml version=\"1.0\"?>\r\n"
        "<D:propfind xmlns:D=\"DAV:\" xmlns:h=\"http://schemas.microsoft.com/hotmail/\"\r\n"
        "xmlns:hm=\"urn:schemas:httpmail:\">\r\n"
        "  <D:prop>\r\n"
        "    <h:adbar/>\r\n"
        "    <hm:contacts/>\r\n"
        "    <hm:inbox/>\r\n"
        "    <hm:outbox/>\r\n"
        "    <hm:sendmsg/>\r\n"
        "    <hm:sentitems/>\r\n"
        "    <hm:deleteditems/>\r\n"
        "    <hm:drafts/>\r\n"
        "    <hm:msgfolderroot/>\r\n"
        "    <h:sig/>\r\n"
        "  </D:prop>\r\n"
        "</D:propfind>";
    EXPECT_EQ(kGatewayBody, expected);
}

TEST(RequestBodies, FolderListAsksForSpecialTwice) {
    size_t count = 0;
    for (size_t at = kFolderListBody.find("    <hm:special/>\r\n"); at != std::string::npos;
         at = kFolderListBody.find("    <hm:special/>\r\n", at + 1))
        ++count;
    EXPECT_EQ(count, 2u);
}

struct TExtractCase {
    const char* Name;
    std::string Text;
    std::string Tag;
    bool Remove;
    std::string Content;
    std::string TextAfter;
};

TEST(ExtractTag, Table) {
    const TExtractCase cases[] = {
        {"first of two, removed", "<a>x</a><a>y</a>", "a", true, "x", "<a>y</a>"},
        {"kept", "<a>x</a><a>y</a>", "a", false, "x", "<a>x</a><a>y</a>"},
        {"empty element", "<a></a>", "a", true, "", "<a></a>"},
        {"missing", "<b>x</b>", "a", true, "", "<b>x</b>"},
        {"no closing tag", "<a>x", "a", true, "", "<a>x"},
        {"closing before opening", "</a><a>x</a>", "a", true, "", "</a><a>x</a>"},
        {"attributes", "<a k=\"v\">x</a>", "a", true, "", "<a k=\"v\">x</a>"},
        {"self-closing", "<a/>", "a", true, "", "<a/>"},
        {"case matters", "<A>x</A>", "a", false, "", "<A>x</A>"},
        {"namespaced opening", "<D:response xmlns:D=\"DAV:\">x</D:response>", "D:response", true,
         "", "<D:response xmlns:D=\"DAV:\">x</D:response>"},
        {"text around kept", "pre<a> x </a>post", "a", true, " x ", "prepost"},
        {"entities untouched", "<a>&amp;</a>", "a", false, "&amp;", "<a>&amp;</a>"},
    };
    for (const TExtractCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string text = c.Text;
        EXPECT_EQ(ExtractTag(text, c.Tag, c.Remove), c.Content);
        EXPECT_EQ(text, c.TextAfter);
    }
}

// Nested, unclosed tags: removing the first element joins "<" and
// "D:response>B..." into a second one.
TEST(TagScanner, JoinedTagsAfterARemoval) {
    const std::string text = "<<D:response>A</D:response>D:response>B</D:response>";
    TTagScanner scanner(text, "D:response");
    EXPECT_EQ(scanner.Next(), "A");
    EXPECT_EQ(scanner.Next(), "B");
    EXPECT_EQ(scanner.Next(), "");
    Maildrop drop;
    FillMaildrop(
        "<<D:response><D:href>/i/a</D:href></D:response>D:response><D:href>/i/b"
        "</D:href></D:response>",
        false, drop);
    ASSERT_EQ(drop.EntryCount(), 2);
    EXPECT_EQ(drop.Href(0), "/i/a");
    EXPECT_EQ(drop.Href(1), "/i/b");
}

// Each removal cuts the kept text back by one "<" whose forerunner then
// joins the rest into the next opening tag: the kept text must be there in
// full, not only its last few characters.
TEST(TagScanner, KeptTextCutBackMoreThanOnce) {
    const std::string text = "<<<<<r>2</r>r>2</r>r>3</r>r>2</r>r>3</r>";
    std::string shortening = text;
    TTagScanner scanner(text, "r");
    std::vector<std::string> got;
    std::vector<std::string> expected;
    for (int step = 0; step < 10; ++step) {
        expected.push_back(ExtractTag(shortening, "r", true));
        got.push_back(scanner.Next());
        if (expected.back().empty()) break;
    }
    EXPECT_EQ(expected, (std::vector<std::string>{"2", "2", "3", "2", "3", ""}));
    EXPECT_EQ(got, expected);
}

// The scanner yields what repeated ExtractTag with remove yields.
TEST(TagScanner, MatchesRepeatedExtractTag) {
    std::mt19937 random(7);
    // Fragments too, so that removing an element joins what stood around
    // it into new tags.
    const char* parts[] = {"<r>", "</r>", "x",  "<r></r>", "<r a>", "y z", "<q>1</q>",
                           "<",   "r>",   "</", "/r>",     "<<r>",  "r",   ">"};
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const int n = static_cast<int>(random() % 16);
        for (int i = 0; i < n; ++i) text += parts[random() % std::size(parts)];
        std::string shrinking = text;
        TTagScanner scanner(text, "r");
        for (int step = 0; step < 20; ++step) {
            const std::string expected = ExtractTag(shrinking, "r", true);
            ASSERT_EQ(scanner.Next(), expected) << text << " step " << step;
            if (expected.empty()) break;
        }
    }
}

TEST(DecodeXmlEntities, Table) {
    const std::pair<std::string, std::string> cases[] = {
        {"/a&amp;b/", "/a&b/"}, {"&lt;&gt;&quot;&apos;", "<>\"'"},
        {"&amp;lt;", "&lt;"},   {"&unknown; &#38; &", "&unknown; &#38; &"},
        {"plain", "plain"},     {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(DecodeXmlEntities(in), out) << in;
}

struct TTailCase {
    std::string Text;
    bool Terminated;
    bool EndsWithLineEnd;
    std::string Terminator;
};

TEST(TailState, Table) {
    const TTailCase cases[] = {
        {"", false, false, "\r\n.\r\n"},
        {"body\r\n", false, true, ".\r\n"},
        {"body", false, false, "\r\n.\r\n"},
        {"body\r\n.\r\n", true, true, ""},
        {"body\n.\r\n", true, true, ""},
        {"\r\n.\r\n", true, true, ""},
        {"x\n.\n", true, true, ""},
        {"\n.\r", true, true, ""},
        {"ab.\r\n", false, true, ".\r\n"},
        {"..\r\n", false, true, ".\r\n"},
        {"a\r\n.", false, false, "\r\n.\r\n"},
        {"\r", false, true, ".\r\n"},
        {".\r\n", false, true, ".\r\n"},
    };
    for (const TTailCase& c : cases) {
        const TTailState state = TailState(c.Text);
        EXPECT_EQ(state.Terminated, c.Terminated) << testing::PrintToString(c.Text);
        EXPECT_EQ(state.EndsWithLineEnd, c.EndsWithLineEnd) << testing::PrintToString(c.Text);
        EXPECT_EQ(TerminatorFor(c.Text), c.Terminator) << testing::PrintToString(c.Text);
    }
}

TEST(SizeFromText, Table) {
    const std::pair<std::string, int32_t> cases[] = {
        {"1234", 1234},
        {"", 1},
        {"abc", 1},
        {"12x", 1},
        {" 12", 1},
        // No sign, no other base, no exponent, nothing out of range: a POP3
        // size is a non-negative decimal.
        {"-5", 1},
        {"+5", 1},
        {"-0", 1},
        {"99999999999999999999", 1},
        {"4294967296", 1},
        {"0x10", 1},
        {"1e9", 1},
        {"12 ", 1},
        {"2147483647", 2147483647},
        {"2147483648", 1},
        {"0", 0},
        {"007", 7},
    };
    for (const auto& [text, size] : cases) EXPECT_EQ(SizeFromText(text), size) << text;
}

TEST(MoveHeaderLine, Table) {
    EXPECT_EQ(MoveHeaderLine("/f/trash/", "/f/inbox/m1"), "Destination: /f/trash/m1");
    EXPECT_EQ(MoveHeaderLine("/f/trash", "/f/inbox/m3"), "Destination: /f/trash/m3");
    EXPECT_EQ(MoveHeaderLine("http://h/f/trash/", "http://h/f/inbox/a.eml"),
              "Destination: http://h/f/trash/a.eml");
    EXPECT_EQ(MoveHeaderLine("/t/", "noslash"), "Destination: /t/noslash");
}
