// An authenticating proxy, played by the scripted peer: its 407 answered with
// "Proxy-Authorization" (Basic and Digest) for plain requests and for the
// CONNECT of https, one retry for a refused password, and the two sets of
// credentials kept apart: the proxy's never reach the server, the server's
// never the proxy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HttpMisc/Base64.h"
#include "HttpMisc/MD5.h"
#include "tests/common/HttpPeer.h"
#include "tests/common/LogCapture.h"
#include "tests/common/System.h"
#include "tests/common/Wait.h"
#include "tests/httpcli/client_recorder.h"

namespace {

using httptest::TRecorder;
using testutil::PumpUntil;
using testutil::Serving;
using testutil::Settle;
using testutil::THttpPeer;

const std::string kProxyUser = "puser";
const std::string kProxyPassword = "p@ss w0rd";
const std::string kProxyBasic =
    "Proxy-Authorization: Basic " + TBase64::Encode(kProxyUser + ":" + kProxyPassword);
const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
const std::string kProxyBasicChallenge =
    "HTTP/1.1 407 Proxy Authentication Required\r\n"
    "Proxy-Authenticate: Basic realm=\"office\"\r\nContent-Length: 6\r\n\r\ndenied";
const std::string kCnonce = "0a4f113b";

std::string DigestChallenge(const std::string& nonce) {
    return "HTTP/1.1 407 Proxy Authentication Required\r\n"
           "Proxy-Authenticate: Digest realm=\"office\", nonce=\"" +
           nonce + "\", qop=\"auth\"\r\nContent-Length: 0\r\n\r\n";
}

// The value of the first line of a request head that starts with name + ": ".
std::string LineOf(const std::string& request, const std::string& name) {
    const std::string start = "\r\n" + name + ": ";
    const size_t at = request.find(start);
    if (at == std::string::npos) return std::string();
    const size_t from = at + start.size();
    return request.substr(from, request.find("\r\n", from) - from);
}

bool HasLine(const std::string& request, const std::string& name) {
    return request.find("\r\n" + name + ": ") != std::string::npos;
}

class ProxyAuth : public testing::Test {
  protected:
    void SetUp() override {
        for (const char* name :
             {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy"}) {
            testutil::UnsetEnv(name);
        }
        client.RequestHeaders.ProxyServer = "127.0.0.1";
        client.RequestHeaders.ProxyPort = peer.Port();
        client.SetUserName("alice");
        client.SetPassword("mail secret");
        client.SetProxyCredentials(kProxyUser, kProxyPassword);
        client.ProxyAuth.CnonceSource = [] { return kCnonce; };
    }
    // One request to its end (a completion, or the failure of a tunnel).
    void Run(uint8_t method, const std::string& url) {
        const size_t before = recorder.Reports.size();
        client.SendRequest(method, url, std::string());
        EXPECT_TRUE(
            PumpUntil([&] { return recorder.Reports.size() > before && !client.ExchangeActive(); },
                      10000, Serving({&peer})));
    }
    std::string ProxyKey() const { return "127.0.0.1:" + std::to_string(peer.Port()); }
    THttpPeer peer;
    THTTPClient client;
    TRecorder recorder{client};
    testutil::TLogCapture log;
};

TEST_F(ProxyAuth, BasicChallengeIsAnsweredAndThenSentAheadOfTheNext) {
    peer.Add(kProxyBasicChallenge);
    peer.Add(kOk);
    Run(kMethodGet, "http://mail.example.test/svcs/a");
    ASSERT_EQ(peer.Requests().size(), 2u);
    EXPECT_FALSE(HasLine(peer.Requests()[0], "Proxy-Authorization"));
    EXPECT_EQ(LineOf(peer.Requests()[1], "Proxy-Authorization"), kProxyBasic.substr(21));
    EXPECT_EQ(client.StatusCode, 200);
    EXPECT_EQ(recorder.Data(), "ok");  // the 407's page is the client's own business
    // The next request to the same proxy answers at once, also when the
    // owner has handed the same credentials over again.
    client.SetProxyCredentials(kProxyUser, kProxyPassword);
    peer.Add(kOk);
    Run(kMethodGet, "http://mail.example.test/svcs/b");
    ASSERT_EQ(peer.Requests().size(), 3u);
    EXPECT_EQ(LineOf(peer.Requests()[2], "Proxy-Authorization"), kProxyBasic.substr(21));
}

TEST_F(ProxyAuth, DigestChallengeIsAnsweredOverTheAbsoluteTargetWithItsOwnCount) {
    peer.Add(DigestChallenge("pn1"));
    peer.Add(kOk);
    peer.Add(kOk);
    const std::string url = "http://mail.example.test/svcs/hotmail/httpmail.asp";
    Run(kMethodPropfind, url);
    Run(kMethodGet, url);
    ASSERT_EQ(peer.Requests().size(), 3u);
    const std::string ha1 = MD5Hex(kProxyUser + ":office:" + kProxyPassword);
    const struct {
        size_t request;
        const char* method;
        const char* nc;
    } answers[] = {{1, "PROPFIND", "00000001"}, {2, "GET", "00000002"}};
    for (const auto& a : answers) {
        const std::string ha2 = MD5Hex(std::string(a.method) + ":" + url);
        const std::string response = MD5Hex(ha1 + ":pn1:" + a.nc + ":" + kCnonce + ":auth:" + ha2);
        EXPECT_EQ(LineOf(peer.Requests()[a.request], "Proxy-Authorization"),
                  "Digest username=\"puser\", realm=\"office\", qop=\"auth\", "
                  "algorithm=\"MD5\", uri=\"" +
                      url + "\", nonce=\"pn1\", nc=" + a.nc + ", cnonce=\"" + kCnonce +
                      "\", response=\"" + response + "\"")
            << a.request;
        EXPECT_FALSE(HasLine(peer.Requests()[a.request], "Authorization"));
    }
    // The server's nonce state was never touched.
    EXPECT_EQ(client.Auth.NonceCount, 0);
    EXPECT_EQ(client.ProxyAuth.NonceCount, 2);
}

// https through the proxy: the CONNECT is challenged, the answer goes on a
// new connection, and after the tunnel stands TLS begins (the scripted peer
// speaks no TLS, so the handshake is as far as it goes).
TEST_F(ProxyAuth, ConnectIsAnsweredOnANewConnectionAndTlsFollows) {
    peer.Add(kProxyBasicChallenge);
    peer.Add("HTTP/1.1 200 Connection established\r\n\r\n");
    client.SendRequest(kMethodGet, "https://secure.example.test/svcs/x", std::string());
    EXPECT_TRUE(PumpUntil([&] { return peer.Requests().size() == 2; }, 10000, Serving({&peer})));
    Settle(Serving({&peer}));
    ASSERT_EQ(peer.Requests().size(), 2u);
    const std::string target = "secure.example.test:443";
    EXPECT_EQ(peer.Requests()[0],
              "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
    EXPECT_EQ(peer.Requests()[1], "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n" +
                                      kProxyBasic + "\r\n\r\n");
    EXPECT_EQ(peer.Accepted(), 2);
    EXPECT_TRUE(client.ExchangeActive());  // in the TLS handshake
    EXPECT_EQ(recorder.Reports.size(), 0u);
    client.CloseSocket();
}

struct TRefusalCase {
    const char* Name;
    const char* Url;
    std::string What;  // as the log names the request
};

class ProxyRefusal : public ProxyAuth, public testing::WithParamInterface<TRefusalCase> {};

// A wrong proxy password: one retry, then the 407 completes the exchange,
// a log line names the proxy, and no line carries a credential.
TEST_P(ProxyRefusal, WrongPasswordEndsAfterOneRetry) {
    for (int i = 0; i < 3; ++i) peer.Add(kProxyBasicChallenge);
    Run(kMethodGet, GetParam().Url);
    EXPECT_EQ(peer.Requests().size(), 2u);
    ASSERT_EQ(recorder.Count(kReasonCompleted), 1u);
    EXPECT_EQ(client.StatusCode, 407);
    EXPECT_EQ(recorder.Reports.back().Status, 407);
    EXPECT_TRUE(log.ContainsPart("THTTPClient: the proxy " + ProxyKey() +
                                 " refused the proxy credentials (407 to " + GetParam().What +
                                 "); check the proxy user and password"));
    for (const std::string& line : log.Texts()) {
        for (const std::string& secret :
             {kProxyPassword, TBase64::Encode(kProxyUser + ":" + kProxyPassword),
              std::string("mail secret")}) {
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
        }
    }
    // The next exchange retries once again, no more.
    for (int i = 0; i < 2; ++i) peer.Add(kProxyBasicChallenge);
    Run(kMethodGet, GetParam().Url);
    EXPECT_EQ(peer.Requests().size(), 4u);
    EXPECT_EQ(client.StatusCode, 407);
}

INSTANTIATE_TEST_SUITE_P(
    PlainAndConnect, ProxyRefusal,
    testing::Values(TRefusalCase{"Plain", "http://mail.example.test/svcs/a",
                                 "GET http://mail.example.test/svcs/a"},
                    TRefusalCase{"Connect", "https://secure.example.test/svcs/a",
                                 "CONNECT secure.example.test:443"}),
    [](const testing::TestParamInfo<TRefusalCase>& info) { return info.param.Name; });

// Which credentials each kind of request may carry: the header lines that
// must be absent from every request the peer saw (and from the head that
// waits for the tunnel).
struct TSeparationCase {
    const char* Name;
    bool ViaProxy;
    const char* Path;  // "" for an https URL through the proxy
    std::vector<std::string> Replies;
    size_t Requests;
    std::vector<std::string> Absent;        // from every request the peer saw
    std::vector<std::string> AbsentInside;  // from the head meant for the tunnel
};

class Separation : public ProxyAuth, public testing::WithParamInterface<TSeparationCase> {};

TEST_P(Separation, CredentialsGoOnlyWhereTheyBelong) {
    const TSeparationCase& c = GetParam();
    if (!c.ViaProxy) client.RequestHeaders.ProxyServer.clear();
    // The proxy and the server have both challenged before: each answers
    // ahead of a challenge where it may.
    client.ProxyAuth.SavedChallenge = "Basic realm=\"office\"";
    client.ProxyAuth.LastHost = ProxyKey();
    client.ProxyAuth.CredentialHost = ProxyKey();
    client.ProxyAuth.CredentialHostSet = true;
    for (const std::string& reply : c.Replies) peer.Add(reply);
    const std::string url =
        *c.Path == 0 ? std::string("https://secure.example.test/svcs/x") : peer.Url(c.Path);
    const std::string host = *c.Path == 0 ? "secure.example.test" : "127.0.0.1";
    client.Auth.SavedChallenge = "Basic realm=\"mail\"";
    client.Auth.LastHost = host;
    client.Auth.CredentialHost = host;
    client.Auth.CredentialHostSet = true;
    Run(kMethodGet, url);
    ASSERT_EQ(peer.Requests().size(), c.Requests);
    for (const std::string& request : peer.Requests()) {
        for (const std::string& name : c.Absent)
            EXPECT_FALSE(HasLine(request, name)) << name << " in " << request;
    }
    const std::string inside = "\r\n" + client.HeaderLines.Text();
    for (const std::string& name : c.AbsentInside)
        EXPECT_FALSE(HasLine(inside, name)) << name << " in " << inside;
}

const std::string kServerChallenge =
    "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"mail\"\r\n"
    "Content-Length: 0\r\n\r\n";
const std::string kProxyWithServerChallenge =
    "HTTP/1.1 407 Proxy Authentication Required\r\nWWW-Authenticate: Basic realm=\"x\"\r\n"
    "Content-Length: 0\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    RequestKinds, Separation,
    testing::Values(
        // Direct: a server's 401 is answered, with the server's credentials only.
        TSeparationCase{"DirectServerChallenge",
                        false,
                        "/x",
                        {kServerChallenge, kOk},
                        2,
                        {"Proxy-Authorization"},
                        {"Proxy-Authorization"}},
        // Direct: a 407 comes from no proxy of ours and is not answered.
        TSeparationCase{"DirectProxyChallenge",
                        false,
                        "/x",
                        {kProxyBasicChallenge, kOk},
                        1,
                        {"Proxy-Authorization"},
                        {"Proxy-Authorization"}},
        // Through the proxy: a 407 with only WWW-Authenticate gets nothing,
        // least of all the server's credentials.
        TSeparationCase{"ProxyChallengeWithWwwAuthenticate",
                        true,
                        "/x",
                        {kProxyWithServerChallenge, kOk},
                        1,
                        {},
                        {}},
        // CONNECT: the proxy's credentials, never the server's; the head
        // for inside the tunnel carries the server's alone.
        TSeparationCase{
            "Connect",
            true,
            "",
            {kProxyBasicChallenge, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"},
            2,
            {"Authorization"},
            {"Proxy-Authorization"}}),
    [](const testing::TestParamInfo<TSeparationCase>& info) { return info.param.Name; });

}  // namespace
