// The server page's check of the trusted CA file on OK (and before a
// connection test), with real files: missing, a folder, empty, not PEM, a
// PEM block cut short, unreadable, and the test CA of the TLS peers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "Option/OptionLogic.h"
#include "tests/httpcli/tls_peers.h"
#include "tests/option/RecordingPrompter.h"

namespace {

namespace fs = std::filesystem;

class CAFileCheck : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device random;
        Dir = fs::temp_directory_path() / ("ca-check-" + std::to_string(random()));
        fs::create_directories(Dir);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(Dir / "locked.pem", fs::perms::owner_all, ignored);
        fs::remove_all(Dir, ignored);
    }
    std::string Write(const char* name, const std::string& bytes) const {
        std::ofstream(Dir / name, std::ios::binary) << bytes;
        return (Dir / name).string();
    }
    fs::path Dir;
};

const char* const kPemBlock =
    "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIU\n-----END CERTIFICATE-----\n";

}  // namespace

TEST_F(CAFileCheck, EachFileWithItsWarning) {
    const tlspeers::TPeers peers = tlspeers::FromEnvironment();
    ASSERT_TRUE(peers.Present) << "run beside tests/peers/with_tls_peers.sh";
    const struct {
        const char* Name;
        std::string Path;
        TCAFileCheck Check;
        const char* Format;  // the warning, %s the path; null: none
    } cases[] = {
        {"no file named", "", TCAFileCheck::Usable, nullptr},
        {"the test CA", peers.Cert("ca"), TCAFileCheck::Usable, nullptr},
        {"a bundle with text around", Write("bundle.pem", std::string("# my CA\n") + kPemBlock),
         TCAFileCheck::Usable, nullptr},
        {"missing", (Dir / "none.pem").string(), TCAFileCheck::Missing,
         "找不到受信任的 CA 证书文件: %s"},
        {"a folder", Dir.string(), TCAFileCheck::Folder,
         "受信任的 CA 证书文件是一个文件夹, 不是文件: %s"},
        {"empty", Write("empty.pem", ""), TCAFileCheck::NoCertificate,
         "受信任的 CA 证书文件中没有 PEM 格式的证书 (-----BEGIN CERTIFICATE-----): %s"},
        {"garbage", Write("garbage.pem", std::string("\x00\xff not a certificate\n", 21)),
         TCAFileCheck::NoCertificate,
         "受信任的 CA 证书文件中没有 PEM 格式的证书 (-----BEGIN CERTIFICATE-----): %s"},
        {"a private key only",
         Write("key.pem", "-----BEGIN PRIVATE KEY-----\nMIIE\n-----END PRIVATE KEY-----\n"),
         TCAFileCheck::NoCertificate,
         "受信任的 CA 证书文件中没有 PEM 格式的证书 (-----BEGIN CERTIFICATE-----): %s"},
        {"a certificate cut short", Write("cut.pem", "-----BEGIN CERTIFICATE-----\nMIIB"),
         TCAFileCheck::NoCertificate,
         "受信任的 CA 证书文件中没有 PEM 格式的证书 (-----BEGIN CERTIFICATE-----): %s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(CheckTrustedCAFile(c.Path), c.Check);
        std::string want;
        if (c.Format != nullptr) {
            want = c.Format;
            want.replace(want.find("%s"), 2, c.Path);
        }
        EXPECT_EQ(CAFileWarning(c.Check, c.Path), want);
    }
}

TEST_F(CAFileCheck, UnreadableFile) {
    const std::string path = Write("locked.pem", kPemBlock);
    fs::permissions(path, fs::perms::none);
    if (std::ifstream(path).good()) GTEST_SKIP() << "this user reads any file (root)";
    EXPECT_EQ(CheckTrustedCAFile(path), TCAFileCheck::Unreadable);
    EXPECT_EQ(CAFileWarning(TCAFileCheck::Unreadable, path),
              "无法读取受信任的 CA 证书文件: " + path);
}

// OK on the server page: the refusal names the file, keeps the sheet on the
// page with the focus on the field, and what came before it is written.
TEST_F(CAFileCheck, OkAndTheConnectionTestRefuseIt) {
    TOptionFields fields = FieldsFrom(DefaultSettings());
    fields.Server.Server = "http://mail.example.test/svcs/hotmail/httpmail.asp";
    const std::string missing = (Dir / "none.pem").string();
    fields.Server.TrustedCAFile = " " + missing;
    fields.Server.UseProxy = true;
    fields.Server.ProxyHost = "proxy.test";
    fields.Server.ProxyPort = "3128";
    const std::vector<std::string> warning = {"warn|警告|找不到受信任的 CA 证书文件: " + missing};
    {
        THttpServerSetting s = DefaultSettings();
        TRecordingPrompter prompter;
        const TPageVerdict verdict = ApplyPage(kServerPageIndex, fields, s, prompter);
        EXPECT_FALSE(verdict.Accepted);
        EXPECT_EQ(verdict.Focus, TOptionControl::TrustedCAFile);
        EXPECT_EQ(prompter.Log, warning);
        EXPECT_EQ(s.HttpServer, fields.Server.Server);
        EXPECT_EQ(s.TrustedCAFile, "");  // the refused file is not taken
        EXPECT_FALSE(s.UseProxy);
    }
    {
        THttpServerSetting s = DefaultSettings();
        TRecordingPrompter prompter;
        const TPageVerdict verdict = SettingsForTest(fields.Server, s, prompter);
        EXPECT_FALSE(verdict.Accepted);
        EXPECT_EQ(verdict.Focus, TOptionControl::TrustedCAFile);
        EXPECT_EQ(prompter.Log, warning);
    }
    // A real one passes, and the rest of the page is taken.
    fields.Server.TrustedCAFile = Write("ca.pem", kPemBlock);
    THttpServerSetting s = DefaultSettings();
    TRecordingPrompter prompter;
    EXPECT_TRUE(ApplyPage(kServerPageIndex, fields, s, prompter).Accepted);
    EXPECT_TRUE(prompter.Log.empty());
    EXPECT_EQ(s.TrustedCAFile, fields.Server.TrustedCAFile);
    EXPECT_TRUE(s.UseProxy);
    EXPECT_EQ(s.ProxyPort, 3128);
}

// The connection test goes by the server page as typed, over the stored
// record's other fields.
TEST(ConnectionTestSettings, ThePageAsTyped) {
    THttpServerSetting stored = DefaultSettings();
    stored.CheckUnreadOnly = true;
    TOptionFields fields = FieldsFrom(stored);
    fields.Server.Server = "https://mail.example.test/gw";
    fields.Server.UseProxy = true;
    fields.Server.ProxyHost = "proxy.test";
    fields.Server.ProxyPort = "8080";
    fields.Server.ProxyUser = " office ";
    fields.Server.ProxyPassword = "pw";
    THttpServerSetting s = stored;
    TRecordingPrompter prompter;
    ASSERT_TRUE(SettingsForTest(fields.Server, s, prompter).Accepted);
    EXPECT_EQ(s.HttpServer, "https://mail.example.test/gw");
    EXPECT_EQ(s.ProxyServer, "proxy.test");
    EXPECT_EQ(s.ProxyPort, 8080);
    EXPECT_EQ(s.ProxyUser, "office");
    EXPECT_EQ(s.ProxyPassword, "pw");
    EXPECT_TRUE(s.CheckUnreadOnly);  // the other pages' fields as stored
    // A proxy port OK would refuse: the same warning, no test.
    fields.Server.ProxyPort = "99999";
    s = stored;
    const TPageVerdict verdict = SettingsForTest(fields.Server, s, prompter);
    EXPECT_FALSE(verdict.Accepted);
    EXPECT_EQ(verdict.Focus, TOptionControl::ProxyPort);
    EXPECT_EQ(prompter.Log,
              std::vector<std::string>{"warn|警告|端口请选择一个1到65535之间的数字！"});
}

// The server page's help and the https page speak of what the page now has,
// in the page's own words.
TEST(ServerPageHelp, NamesTheTestTheChooserAndTheFirstStart) {
    const auto read = [](const char* name) {
        std::ifstream in(fs::path(HELP_DIR) / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string server = read("03_OtherSetup.htm");
    const std::string https = read("04_Https.htm");
    ASSERT_FALSE(server.empty());
    ASSERT_FALSE(https.empty());
    for (const std::string& words :
         {std::string(option_text::kTestConnection), std::string(option_text::kBrowseCAFile),
          std::string("连接成功: 登录和收件箱都正常"), std::string("第一次运行"),
          std::string("HttpServer"), std::string("vazivod-ovidad --help")}) {
        EXPECT_NE(server.find(words), std::string::npos) << words;
    }
    for (const std::string& words :
         {std::string(option_text::kTestConnection), std::string(option_text::kBrowseCAFile),
          std::string("服务器证书不受信任 (签发机构未知)")}) {
        EXPECT_NE(https.find(words), std::string::npos) << words;
    }
}
