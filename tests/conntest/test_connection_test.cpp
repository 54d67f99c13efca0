// The connection test of the Options' server page, run for real on loopback:
// the log-in of a POP3 session for settings that are not stored (the stored
// record points at a closed port throughout), with the text the dialog shows
// for each outcome, the password in no log line, and a test cancelled while
// the service keeps silent.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>
#include <ostream>

#include "Option/Settings.h"
#include "POP3SO/ConnectionTest.h"
#include "tests/common/LogCapture.h"
#include "tests/common/Wait.h"
#include "tests/httpcli/tls_peers.h"
#include "tests/httpmail/HttpMailHarness.h"

using namespace mailtest;

namespace {

const char* const kGatewayPath = "/svcs/hotmail/httpmail.asp";
const uint32_t kTestWaitMs = testutil::Deadline(20000);

uint16_t ClosedPort() {
    const plat::SocketHandle socket = plat::OpenTcpSocket();
    plat::BindSocket(socket, plat::ParseIPv4("127.0.0.1"), 0);
    const uint16_t port = plat::LocalPort(socket);
    plat::CloseSocketHandle(socket);
    return port;
}

std::string ClosedGateway() {
    return "http://127.0.0.1:" + std::to_string(ClosedPort()) + kGatewayPath;
}

const std::string kFirst = "From: a@example.org\r\nSubject: first\r\n\r\nHello.\r\n";
const std::string kSecond = "From: b@example.org\r\nSubject: second\r\n\r\nAgain.\r\n";

// The peers a case may use, and the settings it tests with.
struct TWorld {
    TSampleService Sample{{{"1-first.eml", kFirst}, {"2-second.eml", kSecond}}};
    THttpPeer Peer;
    tlspeers::TPeers Tls = tlspeers::FromEnvironment();
    THttpServerSetting Settings = DefaultSettings();
    std::string TlsGateway(const std::string& server) const {
        return "https://localhost:" + std::to_string(Tls.Port(server)) + kGatewayPath;
    }
};

// The peer stands in for the proxy: the service's host is never looked up,
// and the page's proxy is what the requests go to.
void ArrangeProxy(TWorld& w) {
    w.Settings.HttpServer = std::string("http://mail.example.test") + kGatewayPath;
    w.Settings.UseProxy = true;
    w.Settings.ProxyServer = "127.0.0.1";
    w.Settings.ProxyPort = w.Peer.Port();
    w.Peer.Add(GatewayAnswer("http://mail.example.test/f/"));
    w.Peer.Add(FolderAnswer({{"inbox", "http://mail.example.test/f/inbox/"},
                             {"deleteditems", "http://mail.example.test/f/trash/"}}));
    w.Peer.Add(InboxAnswer({{"http://mail.example.test/f/inbox/m1", "10", "0"}}));
}

struct TCase {
    const char* Name;
    std::function<void(TWorld&)> Arrange;
    const char* Password;
    bool Succeeded;
    std::string Text;
};

const TCase kCases[] = {
    {"good log-in", [](TWorld& w) { w.Settings.HttpServer = w.Sample.GatewayUrl(); }, "secret",
     true, "连接成功: 登录和收件箱都正常 (收件箱中有 2 封邮件)"},
    {"wrong password", [](TWorld& w) { w.Settings.HttpServer = w.Sample.GatewayUrl(); }, "nope",
     false, "连接测试失败 (登录): 用户名或密码错误"},
    {"closed port", [](TWorld& w) { w.Settings.HttpServer = ClosedGateway(); }, "secret", false,
     "连接测试失败 (登录): 无法连接到邮件服务器 (连接被拒绝): 检查 HTTPMail 服务器地址"},
    {"host that does not resolve",
     [](TWorld& w) { w.Settings.HttpServer = std::string("http://nohost.invalid") + kGatewayPath; },
     "secret", false, "连接测试失败 (登录): 找不到主机 nohost.invalid: 检查服务器地址的拼写和网络"},
    {"certificate of an unknown CA",
     [](TWorld& w) {
         w.Settings.HttpServer = w.TlsGateway("unknownca");
         w.Settings.TrustedCAFile = w.Tls.Cert("ca");
     },
     "secret", false,
     "连接测试失败 (登录): 服务器证书不受信任 (签发机构未知): "
     "在\"服务器\"页设置受信任的 CA 证书文件"},
    {"the test CA not given", [](TWorld& w) { w.Settings.HttpServer = w.TlsGateway("good"); },
     "secret", false,
     "连接测试失败 (登录): 服务器证书不受信任 (签发机构未知): "
     "在\"服务器\"页设置受信任的 CA 证书文件"},
    {"folder list without an inbox",
     [](TWorld& w) {
         w.Settings.HttpServer = w.Peer.Url(kGatewayPath);
         w.Peer.Add(GatewayAnswer(w.Peer.Url("/f/")));
         w.Peer.Add(FolderAnswer({{"deleteditems", w.Peer.Url("/f/trash/")}}));
     },
     "secret", false,
     "连接测试失败 (读取文件夹列表): 邮件服务器的回答中没有收件箱: "
     "检查 HTTPMail 服务器地址是否指向 HTTPMail 网关"},
    {"inbox listing refused",
     [](TWorld& w) {
         w.Settings.HttpServer = w.Peer.Url(kGatewayPath);
         w.Peer.Add(GatewayAnswer(w.Peer.Url("/f/")));
         w.Peer.Add(FolderAnswer(
             {{"inbox", w.Peer.Url("/f/inbox/")}, {"deleteditems", w.Peer.Url("/f/trash/")}}));
         w.Peer.Add(HttpResponse(403, "no"));
     },
     "secret", false,
     "连接测试失败 (读取收件箱): 邮件服务器拒绝了请求 (HTTP 403): 检查 HTTPMail 服务器地址"},
    {"through the proxy on the page", ArrangeProxy, "secret", true,
     "连接成功: 登录和收件箱都正常 (收件箱中有 1 封邮件)"},
};

void PrintTo(const TCase& c, std::ostream* out) {
    *out << c.Name;
}

class ConnectionTestCase : public ::testing::TestWithParam<TCase> {};

}  // namespace

TEST_P(ConnectionTestCase, OutcomeInWords) {
    const TCase& c = GetParam();
    TWatchdog watchdog;
    TWorld world;
    ASSERT_TRUE(world.Sample.Started());
    ASSERT_TRUE(world.Tls.Present) << "run beside tests/peers/with_tls_peers.sh";
    // What is stored is not what is tested.
    UseSettings(ClosedGateway());
    c.Arrange(world);
    testutil::TLogCapture log;
    TConnectionTestResult result;
    {
        TConnectionTest test(world.Settings, "alice", c.Password);
        ASSERT_TRUE(test.WaitDone(kTestWaitMs));
        ASSERT_TRUE(test.Done());
        result = test.Result();
    }
    EXPECT_EQ(result.Succeeded, c.Succeeded);
    EXPECT_EQ(result.Text, c.Text);
    // The user is named in the log, the password nowhere.
    EXPECT_TRUE(log.ContainsPart("Connection test: log-in at "));
    EXPECT_TRUE(log.ContainsPart("as user alice"));
    for (const std::string& line : log.Texts())
        EXPECT_EQ(line.find(c.Password), std::string::npos) << line;
}

TEST(ConnectionTest, ThroughTheProxyTheRequestsNameTheService) {
    TWatchdog watchdog;
    TWorld world;
    UseSettings(ClosedGateway());
    ArrangeProxy(world);
    TConnectionTest test(world.Settings, "alice", "secret");
    ASSERT_TRUE(test.WaitDone(kTestWaitMs));
    ASSERT_TRUE(test.Result().Succeeded);
    const std::vector<std::string> requests = world.Peer.Requests();
    ASSERT_EQ(requests.size(), 3u);
    // The request lines name the service in full, as a proxy wants them.
    EXPECT_EQ(requests[0].rfind(
                  std::string("PROPFIND http://mail.example.test") + kGatewayPath + " HTTP/1.", 0),
              0u)
        << requests[0];
    EXPECT_EQ(requests[2].rfind("PROPFIND http://mail.example.test/f/inbox/ HTTP/1.", 0), 0u)
        << requests[2];
}

TEST(ConnectionTest, ClosingItWhileTheServiceIsSilentEndsTheExchange) {
    TWatchdog watchdog;
    THttpPeer silent;  // takes the request and never answers
    THttpServerSetting settings = DefaultSettings();
    settings.HttpServer = silent.Url(kGatewayPath);
    {
        TConnectionTest test(settings, "alice", "secret");
        ASSERT_TRUE(silent.WaitRequests(1));
        EXPECT_FALSE(test.Done());
        EXPECT_EQ(test.Progress(), "正在登录服务器...");
    }
    EXPECT_TRUE(testutil::WaitUntil([&] { return silent.ClosedByClient() == 1; }));
}

INSTANTIATE_TEST_SUITE_P(Cases, ConnectionTestCase, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TCase>& info) {
                             std::string name;
                             for (const char* p = info.param.Name; *p != '\0'; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });
