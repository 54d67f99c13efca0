// The Options sheet's decisions without a toolkit: the fields each page
// shows, the checks on OK and their warning, which page refuses, the order
// in which pages write the record, the help page of each page, the
// sheet-open flag and the About texts.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>

#include "Option/OptionLogic.h"
#include "RecordingPrompter.h"

namespace {

const std::string kWarning = "warn|警告|端口请选择一个1到65535之间的数字！";
const char* const kSmtpWarning =
    "warn|警告|SMTP端口请选择一个0到65535之间的数字！(0 表示不提供发送)";

THttpServerSetting Base() {
    THttpServerSetting s = DefaultSettings();
    s.HttpServer = "http://mail.example.test/svcs/hotmail/httpmail.asp";
    s.ProxyServer = "old-proxy";
    s.ProxyPort = 3128;
    s.POP3Port = 1110;
    return s;
}

// A file that holds a PEM certificate, as OK wants of the trusted CA file
// (with a blank in its name).
std::string PemFile() {
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / "option test ca.pem";
    std::ofstream(path) << "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
    return path.string();
}

using Edit = std::function<void(THttpServerSetting&)>;
using Fill = std::function<void(TOptionFields&)>;

TEST(OptionLogic, ReadUnsignedTable) {
    const struct {
        const char* text;
        uint32_t value;
    } cases[] = {{"110", 110},      {" 25 ", 25},      {"", 0},     {"abc", 0},
                 {"12ab", 0},       {"-5", 0},         {"+5", 0},   {"4294967295", 4294967295u},
                 {"4294967296", 0}, {"00080", 80},     {"１２", 0}, {"\t7\r\n", 7},
                 {"1 2", 0},        {"99999999999", 0}};
    for (const auto& c : cases) EXPECT_EQ(ReadUnsigned(c.text), c.value) << c.text;
}

TEST(OptionLogic, FieldsComeFromTheRecord) {
    THttpServerSetting s = Base();
    s.AllowRemote = true;
    s.TrustedCAFile = "/etc/ssl/ca.pem";
    s.UseProxy = true;
    s.ProxyUser = "office";
    s.ProxyPassword = "pw";
    s.CheckUnreadOnly = true;
    s.SMTPPort = 2525;
    const TOptionFields f = FieldsFrom(s);
    EXPECT_EQ(f.Port, (TPortFields{"1110", true, "2525"}));
    EXPECT_EQ(f.Server, (TServerFields{s.HttpServer, "/etc/ssl/ca.pem", true, "old-proxy", "3128",
                                       "office", "pw"}));
    EXPECT_EQ(f.Other, (TOtherFields{true, false}));
    // A proxy port of 0 shows as an empty edit; a negative POP3 port as the
    // unsigned number it is stored as.
    s.ProxyPort = 0;
    s.POP3Port = -1;
    s.SMTPPort = 0;
    EXPECT_EQ(FieldsFrom(s).Server.ProxyPort, "");
    EXPECT_EQ(FieldsFrom(s).Port.Port, "4294967295");
    EXPECT_EQ(FieldsFrom(s).Port.SMTPPort, "0");  // off shows as 0, not empty
    // A fresh record offers 25.
    EXPECT_EQ(FieldsFrom(DefaultSettings()).Port.SMTPPort, "25");
}

struct PageCase {
    const char* name;
    int page;
    Fill fill;  // applied to FieldsFrom(Base())
    bool accepted;
    TOptionControl focus;
    Edit expected;                  // applied to Base()
    const char* warning = nullptr;  // the refusal's box, when not the POP3 port's
};

const PageCase kPageCases[] = {
    {"port 110", kPortPageIndex, [](TOptionFields& f) { f.Port.Port = "110"; }, true,
     TOptionControl::None, [](THttpServerSetting& s) { s.POP3Port = 110; }},
    {"port 1", kPortPageIndex, [](TOptionFields& f) { f.Port.Port = "1"; }, true,
     TOptionControl::None, [](THttpServerSetting& s) { s.POP3Port = 1; }},
    {"port 65535 and remote", kPortPageIndex,
     [](TOptionFields& f) {
         f.Port.Port = " 65535 ";
         f.Port.AllowRemote = true;
     },
     true, TOptionControl::None,
     [](THttpServerSetting& s) {
         s.POP3Port = 65535;
         s.AllowRemote = true;
     }},
    {"port 0", kPortPageIndex, [](TOptionFields& f) { f.Port.Port = "0"; }, false,
     TOptionControl::Port, [](THttpServerSetting&) {}},
    {"port 65536", kPortPageIndex, [](TOptionFields& f) { f.Port.Port = "65536"; }, false,
     TOptionControl::Port, [](THttpServerSetting&) {}},
    {"port -1 keeps remote", kPortPageIndex,
     [](TOptionFields& f) {
         f.Port.Port = "-1";
         f.Port.AllowRemote = true;
     },
     false, TOptionControl::Port, [](THttpServerSetting&) {}},
    {"port letters", kPortPageIndex, [](TOptionFields& f) { f.Port.Port = "pop"; }, false,
     TOptionControl::Port, [](THttpServerSetting&) {}},
    {"smtp port 2525", kPortPageIndex, [](TOptionFields& f) { f.Port.SMTPPort = " 2525 "; }, true,
     TOptionControl::None, [](THttpServerSetting& s) { s.SMTPPort = 2525; }},
    {"smtp port 65535", kPortPageIndex, [](TOptionFields& f) { f.Port.SMTPPort = "65535"; }, true,
     TOptionControl::None, [](THttpServerSetting& s) { s.SMTPPort = 65535; }},
    {"smtp port 0 is off", kPortPageIndex, [](TOptionFields& f) { f.Port.SMTPPort = "0"; }, true,
     TOptionControl::None, [](THttpServerSetting& s) { s.SMTPPort = 0; }},
    // The POP3 port and the remote switch come first and stay written.
    {"smtp port 65536 after a good pop3 port", kPortPageIndex,
     [](TOptionFields& f) {
         f.Port.Port = "995";
         f.Port.AllowRemote = true;
         f.Port.SMTPPort = "65536";
     },
     false, TOptionControl::SMTPPort,
     [](THttpServerSetting& s) {
         s.POP3Port = 995;
         s.AllowRemote = true;
     },
     kSmtpWarning},
    {"smtp port letters", kPortPageIndex, [](TOptionFields& f) { f.Port.SMTPPort = "smtp"; }, false,
     TOptionControl::SMTPPort, [](THttpServerSetting&) {}, kSmtpWarning},
    {"smtp port empty", kPortPageIndex, [](TOptionFields& f) { f.Port.SMTPPort = ""; }, false,
     TOptionControl::SMTPPort, [](THttpServerSetting&) {}, kSmtpWarning},
    {"smtp port of eleven digits", kPortPageIndex,
     [](TOptionFields& f) { f.Port.SMTPPort = "99999999999"; }, false, TOptionControl::SMTPPort,
     [](THttpServerSetting&) {}, kSmtpWarning},
    {"smtp port -25", kPortPageIndex, [](TOptionFields& f) { f.Port.SMTPPort = "-25"; }, false,
     TOptionControl::SMTPPort, [](THttpServerSetting&) {}, kSmtpWarning},
    // A bad POP3 port is told first, with its own warning.
    {"both ports bad: the pop3 port's warning", kPortPageIndex,
     [](TOptionFields& f) {
         f.Port.Port = "0";
         f.Port.SMTPPort = "x";
     },
     false, TOptionControl::Port, [](THttpServerSetting&) {}},
    {"proxy off ignores a bad proxy port", kServerPageIndex,
     [](TOptionFields& f) {
         f.Server.UseProxy = false;
         f.Server.ProxyPort = "junk";
         f.Server.ProxyHost = "new-proxy";
     },
     true, TOptionControl::None, [](THttpServerSetting&) {}},
    {"empty url is the default", kServerPageIndex, [](TOptionFields& f) { f.Server.Server = ""; },
     true, TOptionControl::None, [](THttpServerSetting& s) { s.HttpServer = kDefaultHttpServer; }},
    {"url of 600 characters keeps 511", kServerPageIndex,
     [](TOptionFields& f) { f.Server.Server = "http://h/" + std::string(591, 'a'); }, true,
     TOptionControl::None,
     [](THttpServerSetting& s) { s.HttpServer = "http://h/" + std::string(502, 'a'); }},
    {"trusted CA file trimmed", kServerPageIndex,
     [](TOptionFields& f) { f.Server.TrustedCAFile = "  " + PemFile() + " "; }, true,
     TOptionControl::None, [](THttpServerSetting& s) { s.TrustedCAFile = PemFile(); }},
    {"proxy on, empty host keeps the old one", kServerPageIndex,
     [](TOptionFields& f) {
         f.Server.UseProxy = true;
         f.Server.ProxyHost = "";
         f.Server.ProxyPort = "80";
     },
     true, TOptionControl::None,
     [](THttpServerSetting& s) {
         s.UseProxy = true;
         s.ProxyPort = 80;
     }},
    {"proxy on, bad port: url, switch and host stay written", kServerPageIndex,
     [](TOptionFields& f) {
         f.Server.Server = "http://other.test/x";
         f.Server.UseProxy = true;
         f.Server.ProxyHost = "new-proxy";
         f.Server.ProxyPort = "70000";
         f.Server.ProxyUser = "someone";
     },
     false, TOptionControl::ProxyPort,
     [](THttpServerSetting& s) {
         s.HttpServer = "http://other.test/x";
         s.UseProxy = true;
         s.ProxyServer = "new-proxy";
     }},
    {"proxy user without a password keeps none", kServerPageIndex,
     [](TOptionFields& f) {
         f.Server.UseProxy = true;
         f.Server.ProxyUser = " office ";
     },
     true, TOptionControl::None,
     [](THttpServerSetting& s) {
         s.UseProxy = true;
         s.ProxyUser = "office";
     }},
    {"no proxy user drops the password", kServerPageIndex,
     [](TOptionFields& f) {
         f.Server.UseProxy = true;
         f.Server.ProxyUser = "";
         f.Server.ProxyPassword = "typed";
     },
     true, TOptionControl::None, [](THttpServerSetting& s) { s.UseProxy = true; }},
    {"other page", kOtherPageIndex,
     [](TOptionFields& f) {
         f.Other.CheckUnreadOnly = true;
         f.Other.AutoStart = true;
         f.Port.Port = "0";  // another page's field: not this page's business
         f.Port.SMTPPort = "x";
     },
     true, TOptionControl::None,
     [](THttpServerSetting& s) {
         s.CheckUnreadOnly = true;
         s.AutoStart = true;
     }},
};

void PrintTo(const PageCase& c, std::ostream* os) {
    *os << c.name;
}

class PageTest : public ::testing::TestWithParam<PageCase> {};

TEST_P(PageTest, AppliesOrRefuses) {
    const PageCase& c = GetParam();
    TOptionFields fields = FieldsFrom(Base());
    c.fill(fields);
    THttpServerSetting record = Base();
    TRecordingPrompter prompter;
    const TPageVerdict verdict = ApplyPage(c.page, fields, record, prompter);
    EXPECT_EQ(verdict.Accepted, c.accepted);
    EXPECT_EQ(verdict.Focus, c.focus);
    THttpServerSetting expected = Base();
    c.expected(expected);
    EXPECT_EQ(record, expected);
    if (c.accepted)
        EXPECT_TRUE(prompter.Log.empty());
    else
        EXPECT_EQ(prompter.Log,
                  std::vector<std::string>{c.warning != nullptr ? c.warning : kWarning});
}

INSTANTIATE_TEST_SUITE_P(Pages, PageTest, ::testing::ValuesIn(kPageCases),
                         [](const ::testing::TestParamInfo<PageCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

class SheetTest : public ::testing::Test {
  protected:
    void SetUp() override { StoreSettings(Base()); }
    void TearDown() override { StoreSettings(DefaultSettings()); }
};

TEST_F(SheetTest, OnlyShownPagesApplyInOrderAndTheFirstRefusalStops) {
    const struct {
        const char* name;
        std::array<bool, kOptionPageCount> shown;
        Fill fill;
        int refusing;
        TOptionControl focus;
        Edit expected;
    } cases[] = {
        {"nothing shown",
         {false, false, false},
         [](TOptionFields& f) {
             f.Port.Port = "0";
             f.Other.AutoStart = true;
         },
         -1,
         TOptionControl::None,
         [](THttpServerSetting&) {}},
        {"port page only",
         {true, false, false},
         [](TOptionFields& f) {
             f.Port.Port = "2110";
             f.Other.AutoStart = true;
         },
         -1,
         TOptionControl::None,
         [](THttpServerSetting& s) { s.POP3Port = 2110; }},
        {"port refused stops the rest",
         {true, true, true},
         [](TOptionFields& f) {
             f.Port.Port = "0";
             f.Server.UseProxy = true;
             f.Server.ProxyPort = "8080";
             f.Other.AutoStart = true;
         },
         kPortPageIndex,
         TOptionControl::Port,
         [](THttpServerSetting&) {}},
        {"smtp port refused stops the rest",
         {true, true, true},
         [](TOptionFields& f) {
             f.Port.Port = "2110";
             f.Port.SMTPPort = "70000";
             f.Other.AutoStart = true;
         },
         kPortPageIndex,
         TOptionControl::SMTPPort,
         [](THttpServerSetting& s) { s.POP3Port = 2110; }},
        {"server refused keeps the port page's write",
         {true, true, true},
         [](TOptionFields& f) {
             f.Port.Port = "999";
             f.Server.UseProxy = true;
             f.Server.ProxyPort = "";
             f.Other.AutoStart = true;
         },
         kServerPageIndex,
         TOptionControl::ProxyPort,
         [](THttpServerSetting& s) {
             s.POP3Port = 999;
             s.UseProxy = true;
         }},
        {"every page accepts",
         {true, true, true},
         [](TOptionFields& f) {
             f.Port.Port = "995";
             f.Port.SMTPPort = "0";
             f.Server.Server = "";
             f.Other.CheckUnreadOnly = true;
         },
         -1,
         TOptionControl::None,
         [](THttpServerSetting& s) {
             s.POP3Port = 995;
             s.SMTPPort = 0;
             s.HttpServer = kDefaultHttpServer;
             s.CheckUnreadOnly = true;
         }},
    };
    for (const auto& c : cases) {
        StoreSettings(Base());
        TOptionFields fields = FieldsFrom(Base());
        c.fill(fields);
        TRecordingPrompter prompter;
        const TSheetVerdict verdict = ApplyShownPages(c.shown, fields, prompter);
        EXPECT_EQ(verdict.RefusingPage, c.refusing) << c.name;
        EXPECT_EQ(verdict.Focus, c.focus) << c.name;
        THttpServerSetting expected = Base();
        c.expected(expected);
        EXPECT_EQ(*CurrentSettings(), expected) << c.name;
        EXPECT_EQ(prompter.Log.size(), c.refusing < 0 ? 0u : 1u) << c.name;
    }
}

TEST(OptionLogic, PagesTitlesTemplatesAndHelp) {
    const struct {
        int page;
        const char* title;
        const char* tmpl;
        const char* help;
    } cases[] = {
        {0, "端口", "POP3Port", "::/02_PortSetup.htm"},
        {1, "服务器", "HttpServer", "::/03_OtherSetup.htm"},
        {2, "其它", "Other", "::/03_OtherSetup.htm"},
    };
    for (const auto& c : cases) {
        const TOptionPageInfo& info = kOptionPages[static_cast<size_t>(c.page)];
        EXPECT_STREQ(info.Title, c.title);
        EXPECT_STREQ(info.Template, c.tmpl);
        EXPECT_STREQ(HelpPageFor(c.page), c.help);
    }
    EXPECT_STREQ(kOptionSheetCaption, "Larkpen-Vazivod Ovida: 选项");
}

TEST(OptionLogic, StartPageIsOneOfThePages) {
    const struct {
        int requested, page;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {-1, 0}, {100, 0}};
    for (const auto& c : cases) EXPECT_EQ(StartPageIndex(c.requested), c.page) << c.requested;
    EXPECT_STREQ(HelpPageFor(7), kPortHelpPage);
}

TEST(OptionLogic, OneSheetAtATime) {
    ASSERT_FALSE(OptionSheetOpen());
    EXPECT_TRUE(EnterOptionSheet());
    EXPECT_TRUE(OptionSheetOpen());
    EXPECT_FALSE(EnterOptionSheet());
    LeaveOptionSheet();
    EXPECT_FALSE(OptionSheetOpen());
    EXPECT_TRUE(EnterOptionSheet());
    LeaveOptionSheet();
}

TEST(OptionLogic, AboutTexts) {
    EXPECT_STREQ(kAboutCaption, "关于");
    EXPECT_STREQ(kAboutProgramName, "Larkpen-Vazivod Ovida");
    EXPECT_EQ(AboutVersionLine(), "版本 1.0");
}

}  // namespace
