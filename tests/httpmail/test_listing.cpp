// The inbox listing into the maildrop: which entries are messages, how
// sizes are read, and which URLs keep a request on TLS.
#include <gtest/gtest.h>

#include <cctype>

#include "POP3SO/HttpMailText.h"
#include "POP3SO/Maildrop.h"
#include "tests/common/LogCapture.h"

using namespace httpmail;

namespace {

// Builds small WebDAV listings as text, has FillMaildrop turn them into a Maildrop, and reads back
// the entry count, hrefs, sizes and log lines. Element writes one response, and the tables vary
// its href, folder flag and size. kInbox is handed over as the inbox's own URL, so that the inbox
// can be told from its messages; one test omits it to show which rules remain. The last two tables
// call StrictSize and GoesOverTls directly, without a maildrop.
const char kInbox[] = "http://127.0.0.1:8080/f/inbox/";

// One D:response element of a listing; a null field is left out.
std::string Element(const char* href, const char* isFolder, const char* size) {
    // An empty string still writes its element, so "" and null are different inputs: a size of ""
    // gives an empty D:getcontentlength, null gives none.
    std::string e = "<D:response>";
    if (href) e += std::string("<D:href>") + href + "</D:href>";
    e += "<D:propstat><D:prop>";
    if (isFolder) e += std::string("<D:isfolder>") + isFolder + "</D:isfolder>";
    if (size) e += std::string("<D:getcontentlength>") + size + "</D:getcontentlength>";
    e += "</D:prop></D:propstat></D:response>";
    return e;
}

struct TEntryCase {
    const char* Name;
    const char* Href;  // null: no D:href element
    // Null: no D:isfolder element, so the href alone has to show whether the entry is a message.
    const char* IsFolder;
    bool IsMessage;
};

// The inbox has to be recognised in several spellings: by path or URL, with or without the final
// slash, under another host name, and after dot segments are resolved, as /f/x/../inbox is
// /f/inbox. A message may still share the inbox's last name, as /f/inbox/inbox does.
const TEntryCase kEntryCases[] = {
    {"a message by path", "/f/inbox/m1", "0", true},
    {"a message by URL", "http://127.0.0.1:8080/f/inbox/m2", nullptr, true},
    {"a message named like the inbox", "/f/inbox/inbox", "0", true},
    {"empty href", "", "0", false},
    {"blank href", " \r\n ", "0", false},
    {"no href", nullptr, "0", false},
    {"isfolder 1", "/f/inbox/sub", "1", false},
    {"isfolder 1 with blanks", "/f/inbox/sub", " 1\n", false},
    {"href ending in /", "/f/inbox/sub/", nullptr, false},
    {"folder root", "/f/", "0", false},
    {"server root by URL", "http://127.0.0.1:8080", nullptr, false},
    {"the inbox by URL", "http://127.0.0.1:8080/f/inbox/", nullptr, false},
    {"the inbox by path", "/f/inbox/", "0", false},
    {"the inbox without its slash", "/f/inbox", "0", false},
    {"the inbox by URL without its slash", "http://127.0.0.1:8080/f/inbox", nullptr, false},
    {"the inbox on another host name", "http://mail.example/f/inbox", "0", false},
    {"the inbox with dot segments", "/f/x/../inbox", "0", false},
    {"the inbox with an entity", "/f/inbo&#120;", "0", true},
};

class ListingEntry : public testing::TestWithParam<TEntryCase> {};

}  // namespace

TEST_P(ListingEntry, OnlyMessagesBecomeEntries) {
    const TEntryCase& c = GetParam();
    // Must exist before FillMaildrop runs, so that the lines it logs are captured.
    testutil::TLogCapture log;
    // Between two messages, so that a wrong entry would also shift their
    // numbers.
    const std::string listing = "<D:multistatus>" + Element("/f/inbox/first", "0", "10") +
                                Element(c.Href, c.IsFolder, "20") +
                                Element("/f/inbox/last", "0", "30") + "</D:multistatus>";
    Maildrop drop;
    FillMaildrop(listing, false, drop, kInbox);
    // Stops the test on a wrong count, since the checks below index the first and last entries.
    ASSERT_EQ(drop.EntryCount(), c.IsMessage ? 3 : 2);
    EXPECT_EQ(drop.Href(0), "/f/inbox/first");
    EXPECT_EQ(drop.Href(drop.EntryCount() - 1), "/f/inbox/last");
    // 10 + 20 + 30 = 60 when the middle entry is kept, 10 + 30 = 40 when it is left out.
    EXPECT_EQ(drop.LiveSize(), c.IsMessage ? 60 : 40);
    // The four endings are added up, so a left-out entry must be logged once under one of these
    // reasons; which one is not pinned per row.
    const size_t leftOutLines = log.Ending("left out: no href").size() +
                                log.Ending("left out: a folder").size() +
                                log.Ending("left out: a folder's URL").size() +
                                log.Ending("left out: the inbox itself").size();
    EXPECT_EQ(leftOutLines, c.IsMessage ? 0u : 1u);
    for (const testutil::TLogLine& line : log.Lines()) {
        if (line.Text.find("left out") != std::string::npos) {
            EXPECT_EQ(line.Level, 4);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ListingEntry, testing::ValuesIn(kEntryCases),
                         [](const testing::TestParamInfo<TEntryCase>& info) {
                             std::string name;
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, and they must be unique: "href ending in /" becomes
                             // "href_ending_in__". The cast keeps a negative char from reaching
                             // isalnum, where it would be undefined.
                             for (const char* p = info.param.Name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// With no inbox URL to compare against, /f/inbox passes as a message, while /f/inbox/ is still
// left out for its final slash. The elements also come without the D:multistatus wrapper here.
TEST(ListingEntry, WithoutAnInboxUrlOnlyThePathRulesApply) {
    Maildrop drop;
    FillMaildrop(Element("/f/inbox", "0", "5") + Element("/f/inbox/", "0", "5"), false, drop);
    ASSERT_EQ(drop.EntryCount(), 1);
    EXPECT_EQ(drop.Href(0), "/f/inbox");
}

struct TSizeCase {
    const char* Text;  // null: no getcontentlength element
    int32_t Size;
    bool Logged;
};

// What the listing's sizes give in STAT and LIST: never a negative or
// wrapped number.
TEST(ListingSize, ReadStrictly) {
    // 2147483647 is the largest int32_t, so 2147483648 already falls back to 1; 4294967296 is 2 to
    // the power 32 and would wrap to 0 in 32 bits. A missing or empty size gives 1 silently, while
    // text that cannot be read as a size gives 1 and is logged.
    const TSizeCase cases[] = {
        {"120", 120, false},
        {"0", 0, false},
        {"2147483647", 2147483647, false},
        {nullptr, 1, false},
        {"", 1, false},
        {"-5", 1, true},
        {"99999999999999999999", 1, true},
        {"4294967296", 1, true},
        {"2147483648", 1, true},
        {"0x10", 1, true},
        {"1e9", 1, true},
        {" 7", 1, true},
    };
    for (const TSizeCase& c : cases) {
        SCOPED_TRACE(c.Text ? c.Text : "(none)");
        testutil::TLogCapture log;
        Maildrop drop;
        FillMaildrop(Element("/f/inbox/m1", "0", c.Text), false, drop, kInbox);
        // An unreadable size must not cost the message its entry, or the later messages would be
        // renumbered.
        ASSERT_EQ(drop.EntryCount(), 1);
        EXPECT_EQ(drop.Size(0), c.Size);
        EXPECT_GE(drop.LiveSize(), 0);
        EXPECT_EQ(log.CountEnding("is no octet count; 1 used"), c.Logged ? 1u : 0u);
    }
}

// StrictSize reports bad text as nullopt; the fallback to 1 appears only in the maildrop. A plus
// sign and a trailing blank are refused as well.
TEST(StrictSize, Table) {
    EXPECT_EQ(StrictSize("12"), std::optional<int32_t>(12));
    EXPECT_EQ(StrictSize("2147483647"), std::optional<int32_t>(2147483647));
    for (const char* bad : {"", "-5", "+5", "2147483648", "4294967296", "0x10", "1e9", "1 "})
        EXPECT_EQ(StrictSize(bad), std::nullopt) << bad;
}

TEST(GoesOverTls, Table) {
    struct TCase {
        const char* Url;
        const char* CurrentScheme;
        bool Secure;
    };
    const TCase cases[] = {
        {"https://h/f/", "", true},
        {"HTTPS://h/f/", "http", true},
        {"HtTpS://h:8443/f/", "", true},
        {"http://h/f/", "https", false},
        {"HTTP://h/f/", "https", false},
        {"ftp://h/f/", "https", false},
        // A path (or a scheme with no host) goes where the requests so far
        // went.
        {"/f/inbox/", "https", true},
        {"/f/inbox/", "HTTPS", true},
        {"f/inbox/m1", "https", true},
        {"/f/inbox/", "http", false},
        {"/f/inbox/", "", false},
        // "://" anywhere makes the client take what stands before it as the
        // scheme and connect to the host after it, in the clear.
        {"/f/x?u=http://h/y", "https", false},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(GoesOverTls(c.Url, c.CurrentScheme), c.Secure) << c.Url << " " << c.CurrentScheme;
}
