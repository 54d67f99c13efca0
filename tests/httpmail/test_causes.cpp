// Each cause of a failed log-in, made for real on loopback (a closed port, a
// name that does not resolve, the TLS peers of tests/peers/with_tls_peers.sh
// with their refused certificates, a proxy and a service that refuse), with
// the reply line the POP3 client gets and the words its session's row shows.
// Only a wrong password's reply may speak of the password: a mail client
// that reads it asks the user for another one.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>

#include "Option/Settings.h"
#include "tests/common/LogCapture.h"
#include "tests/httpcli/tls_peers.h"
#include "tests/httpmail/HttpMailHarness.h"

using namespace mailtest;

namespace {

const char* const kGatewayPath = "/svcs/hotmail/httpmail.asp";
// The gateway on a host of a URL (scheme and authority).
std::string GatewayAt(const char* site) {
    std::string url = site;
    url += kGatewayPath;
    return url;
}

// A loopback port where nothing listens.
uint16_t ClosedPort() {
    const plat::SocketHandle socket = plat::OpenTcpSocket();
    plat::BindSocket(socket, plat::ParseIPv4("127.0.0.1"), 0);
    const uint16_t port = plat::LocalPort(socket);
    plat::CloseSocketHandle(socket);
    return port;
}

// What each case sets up: the settings, and the peer's answers when it uses
// the scripted one.
struct TWorld {
    THttpPeer Peer;
    tlspeers::TPeers Tls;
    void Use(const std::string& gateway, const std::string& caFile = std::string(),
             const std::string& proxy = std::string(), int32_t proxyPort = 0) {
        UseSettings(gateway, false, !proxy.empty(), proxy, proxyPort);
        THttpServerSetting s = *CurrentSettings();
        s.TrustedCAFile = caFile;
        StoreSettings(s);
    }
    std::string TlsGateway(const std::string& server, const std::string& host) const {
        return "https://" + host + ":" + std::to_string(Tls.Port(server)) + kGatewayPath;
    }
};

struct TCause {
    const char* Name;
    std::function<void(TWorld&)> Arrange;
    std::string Reply;  // the line the client gets, without CR LF
    std::string Words;  // the row's text
};

const TCause kCauses[] = {
    {"connection refused",
     [](TWorld& w) { w.Use("http://127.0.0.1:" + std::to_string(ClosedPort()) + kGatewayPath); },
     "-ERR Mail server connection failed: connection refused",
     "无法连接到邮件服务器 (连接被拒绝): 检查 HTTPMail 服务器地址"},
    {"host not found", [](TWorld& w) { w.Use(GatewayAt("http://nohost.invalid")); },
     "-ERR Mail server connection failed: host not found",
     "找不到主机 nohost.invalid: 检查服务器地址的拼写和网络"},
    {"unknown CA",
     [](TWorld& w) { w.Use(w.TlsGateway("unknownca", "localhost"), w.Tls.Cert("ca")); },
     "-ERR Mail server certificate not trusted: unknown CA",
     "服务器证书不受信任 (签发机构未知): 在\"服务器\"页设置受信任的 CA 证书文件"},
    {"the test CA not set", [](TWorld& w) { w.Use(w.TlsGateway("good", "localhost")); },
     "-ERR Mail server certificate not trusted: unknown CA",
     "服务器证书不受信任 (签发机构未知): 在\"服务器\"页设置受信任的 CA 证书文件"},
    {"another host's certificate",
     [](TWorld& w) { w.Use(w.TlsGateway("otherhost", "localhost"), w.Tls.Cert("ca")); },
     "-ERR Mail server certificate not trusted: wrong host name",
     "服务器证书不受信任 (证书不是主机 localhost 的): 检查 HTTPMail 服务器地址中的主机名"},
    {"expired certificate",
     [](TWorld& w) { w.Use(w.TlsGateway("expired", "localhost"), w.Tls.Cert("ca")); },
     "-ERR Mail server certificate not trusted: expired",
     "服务器证书不受信任 (已过期或尚未生效): 检查本机的日期和时间, 或请服务商更新证书"},
    {"no TLS at the address",
     [](TWorld& w) { w.Use(w.TlsGateway("plain", "localhost"), w.Tls.Cert("ca")); },
     "-ERR Mail server TLS handshake failed",
     "与邮件服务器的 TLS 握手失败: 检查该地址是否提供 https"},
    {"proxy unreachable",
     [](TWorld& w) { w.Use(GatewayAt("http://mail.example"), "", "127.0.0.1", ClosedPort()); },
     "-ERR Proxy server connection failed", "无法连接到代理服务器 127.0.0.1: 检查代理服务器设置"},
    {"proxy refuses CONNECT with 403",
     [](TWorld& w) {
         w.Use(GatewayAt("https://mail.example"), "", "127.0.0.1", w.Peer.Port());
         w.Peer.Add("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
     },
     "-ERR Proxy server refused the connection (HTTP 403)",
     "代理服务器拒绝连接 (HTTP 403): 检查代理服务器设置"},
    {"proxy's own 503 to a plain request",
     [](TWorld& w) {
         w.Use(GatewayAt("http://mail.example"), "", "127.0.0.1", w.Peer.Port());
         w.Peer.Add(HttpResponse(503, "no way", "X-Squid-Error: ERR_CONNECT_FAIL 111\r\n"));
     },
     "-ERR Proxy server refused the connection (HTTP 503)",
     "代理服务器拒绝连接 (HTTP 503): 检查代理服务器设置"},
    {"service answers 503",
     [](TWorld& w) {
         w.Use(w.Peer.Url(kGatewayPath));
         w.Peer.Add(HttpResponse(503, "busy"));
     },
     "-ERR Mail server error at the log-in (HTTP 503)",
     "邮件服务器出错 (HTTP 503): 稍后再试; 一直如此时检查 HTTPMail 服务器地址"},
    {"wrong password",
     [](TWorld& w) {
         w.Use(w.Peer.Url(kGatewayPath));
         w.Peer.Add(HttpResponse(401, "no"));
     },
     "-ERR User log in failed (maybe user bob not exists or password incorrect)",
     "用户名或密码错误"},
};

class FailureCauseTest : public testing::TestWithParam<TCause> {
  protected:
    void SetUp() override { World.Tls = tlspeers::FromEnvironment(); }
    TWatchdog Watchdog;
    TWorld World;
};

TEST_P(FailureCauseTest, ReplyAndRowNameTheCause) {
    const TCause& c = GetParam();
    ASSERT_TRUE(World.Tls.Present) << "run by tests/peers/with_tls_peers.sh";
    c.Arrange(World);
    testutil::TLogCapture log;
    {
        TBridge bridge;
        ASSERT_EQ(bridge.Client.ReadUntil("\r\n"), "+OK Vazivod Ovida POP3 Service Ready\r\n");
        ASSERT_TRUE(bridge.Client.Send("USER bob\r\n"));
        ASSERT_EQ(bridge.Client.ReadUntil("\r\n"), "+OK Password need for bob\r\n");
        ASSERT_TRUE(bridge.Client.Send("PASS sesame99\r\n"));
        const std::string reply = bridge.Client.ReadUntil("\r\n");
        EXPECT_EQ(reply, c.Reply + "\r\n");
        std::string rest;
        EXPECT_TRUE(bridge.Client.ReadUntilClosed(rest));
        EXPECT_TRUE(bridge.WaitEnded());
        EXPECT_EQ(bridge.FailureTexts(), std::vector<std::string>{c.Words});
        const bool aboutPassword = reply.find("password") != std::string::npos ||
                                   reply.find("log in") != std::string::npos;
        EXPECT_EQ(aboutPassword, c.Reply == kCauses[std::size(kCauses) - 1].Reply) << reply;
    }
    for (const std::string& line : log.Texts()) EXPECT_EQ(line.find("sesame99"), std::string::npos);
    // The bridge's own account of a case that went otherwise.
    if (HasFailure())
        for (const std::string& line : log.Texts()) std::fprintf(stderr, "log: %s\n", line.c_str());
}

INSTANTIATE_TEST_SUITE_P(Causes, FailureCauseTest, testing::ValuesIn(kCauses),
                         [](const testing::TestParamInfo<TCause>& info) {
                             std::string name;
                             for (const char* p = info.param.Name; *p != '\0'; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

}  // namespace
