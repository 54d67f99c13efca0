// The request heads on the wire, line by line: direct and through a proxy,
// PROPFIND, a GET after it, MOVE with its lines, and https (TLS and the
// CONNECT tunnel).
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/common/System.h"
#include "tests/common/HttpPeer.h"
#include "tests/common/LogCapture.h"
#include "tests/common/Wait.h"
#include "tests/httpcli/client_recorder.h"

namespace {

using httptest::TRecorder;
using testutil::PumpUntil;
using testutil::Serving;
using testutil::Settle;
using testutil::THttpPeer;

const std::string kUserAgent = "User-Agent: Outlook Express/5.0 (MSIE 5.0; Windows 98; DigExt)";
const std::string kBody = "<?xml version=\"1.0\"?>\r\n<D:propfind xmlns:D=\"DAV:\"/>";
const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

std::string Head(std::initializer_list<std::string> lines) {
    std::string head;
    for (const std::string& line : lines) head += line + "\r\n";
    return head + "\r\n";
}

class ClientWire : public testing::Test {
  protected:
    void SetUp() override {
        for (const char* name :
             {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy"}) {
            testutil::UnsetEnv(name);
        }
    }
    // Sends one request and waits for its completion; returns its bytes.
    std::string Exchange(uint8_t method, const std::string& url, const std::string& body,
                         const std::string& reply = kOk) {
        peer.Add(reply);
        const size_t before = recorder.Count(kReasonCompleted);
        client.SendRequest(method, url, body);
        EXPECT_TRUE(PumpUntil([&] { return recorder.Count(kReasonCompleted) > before; }, 10000,
                              Serving({&peer})));
        return peer.Requests().empty() ? std::string() : peer.Requests().back();
    }
    // The peer listens on a port other than 80, which the Host line names.
    std::string HostLine() const { return "Host: 127.0.0.1:" + std::to_string(peer.Port()); }
    THttpPeer peer;
    THTTPClient client;
    TRecorder recorder{client};
};

TEST_F(ClientWire, PropfindDirect) {
    const std::string sent =
        Exchange(kMethodPropfind, peer.Url("/svcs/hotmail/httpmail.asp"), kBody);
    EXPECT_EQ(sent, Head({"PROPFIND /svcs/hotmail/httpmail.asp HTTP/1.1", "Depth: 0",
                          "Accept: text/html, */*", kUserAgent, "Connection: Keep-Alive",
                          "Content-Type: text/xml",
                          "Content-Length: " + std::to_string(kBody.size()), HostLine()}) +
                        kBody);
    EXPECT_EQ(client.StatusCode, 200);
    EXPECT_EQ(client.Body.Text, "ok");
}

TEST_F(ClientWire, GetAfterPropfindStillCarriesTheContentType) {
    Exchange(kMethodPropfind, peer.Url("/a/"), kBody);
    const std::string sent = Exchange(kMethodGet, peer.Url("/a/msg1"), "ignored");
    EXPECT_EQ(sent, Head({"GET /a/msg1 HTTP/1.1", "Accept: text/html, */*", kUserAgent,
                          "Connection: Keep-Alive", "Content-Type: text/xml", HostLine()}));
    EXPECT_EQ(peer.Accepted(), 1);  // same host and port: the kept connection is used
}

TEST_F(ClientWire, MoveCarriesDestinationAndAllowRename) {
    const std::string sent =
        Exchange(kMethodMove, peer.Url("/f/inbox/m1"), "Destination: /f/trash/m1");
    EXPECT_EQ(sent, Head({"MOVE /f/inbox/m1 HTTP/1.1", "Destination: /f/trash/m1",
                          "Allow-Rename: t", "Depth: 0", "Accept: text/html, */*", kUserAgent,
                          "Connection: Keep-Alive", "Content-Type: text/xml", HostLine()}));
}

TEST_F(ClientWire, GetUntilBlankLineIsAGetOnTheWire) {
    const std::string sent = Exchange(kMethodGetUntilBlankLine, peer.Url("/m"), "");
    EXPECT_EQ(sent, Head({"GET /m HTTP/1.1", "Accept: text/html, */*", kUserAgent,
                          "Connection: Keep-Alive", HostLine()}));
}

TEST_F(ClientWire, HeadAndPostForms) {
    std::string sent = Exchange(kMethodHead, peer.Url("/h"), "body is ignored",
                                "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n");
    EXPECT_EQ(sent, Head({"HEAD /h HTTP/1.1", "Accept: text/html, */*", kUserAgent,
                          "Connection: Keep-Alive", HostLine()}));
    sent = Exchange(kMethodPost, peer.Url("/p"), "a=1");
    EXPECT_EQ(sent, Head({"POST /p HTTP/1.1", "Accept: text/html, */*", kUserAgent,
                          "Connection: Keep-Alive", "Content-Length: 3", HostLine()}) +
                        "a=1");
}

TEST_F(ClientWire, FragmentIsNotSentAndLineEndsNeverSplitTheHead) {
    std::string sent = Exchange(kMethodGet, peer.Url("/a#b/doc#frag"), "");
    EXPECT_EQ(sent.substr(0, sent.find("\r\n")), "GET /a#b/doc HTTP/1.1");
    sent = Exchange(kMethodMove, peer.Url("/m\r\nX-Evil: 1"), "Destination: /t\r\nX-Evil: 2");
    EXPECT_EQ(sent.find("\r\nX-Evil"), std::string::npos);
    EXPECT_EQ(sent.substr(0, sent.find("\r\n")), "MOVE /mX-Evil: 1 HTTP/1.1");
}

TEST_F(ClientWire, PropfindThroughAProxy) {
    client.RequestHeaders.ProxyServer = "127.0.0.1";
    client.RequestHeaders.ProxyPort = peer.Port();
    const std::string sent =
        Exchange(kMethodPropfind, "http://mail.example.test/svcs/hotmail/httpmail.asp", kBody);
    EXPECT_EQ(sent,
              Head({"PROPFIND http://mail.example.test/svcs/hotmail/httpmail.asp HTTP/1.0",
                    "Depth: 0", "Accept: text/html, */*", kUserAgent, "Content-Type: text/xml",
                    "Content-Length: " + std::to_string(kBody.size()),
                    "Proxy-Connection: Keep-Alive", "Host: mail.example.test"}) +
                  kBody);
    EXPECT_EQ(client.Handle, plat::kInvalidSocket);  // closed after every proxied response
}

TEST_F(ClientWire, ProxyTargetCarriesAPortOtherThan80) {
    client.RequestHeaders.ProxyServer = "127.0.0.1";
    client.RequestHeaders.ProxyPort = peer.Port();
    const std::pair<const char*, const char*> cases[] = {
        {"http://mail.example.test:8080/x", "GET http://mail.example.test:8080/x HTTP/1.0"},
        {"http://mail.example.test:80/x", "GET http://mail.example.test/x HTTP/1.0"},
        {"http://mail.example.test/x", "GET http://mail.example.test/x HTTP/1.0"},
        // A URL without host goes to the host and scheme seen last.
        {"/rel/y", "GET http://mail.example.test/rel/y HTTP/1.0"},
    };
    for (const auto& [url, line] : cases) {
        const std::string sent = Exchange(kMethodGet, url, "");
        EXPECT_EQ(sent.substr(0, sent.find("\r\n")), line) << url;
    }
    EXPECT_EQ(peer.Accepted(), 4);
}

// Through a proxy an https URL asks for a tunnel to its host and port; a
// refusal ends the exchange as a network error, with the proxy's status in
// the log, and nothing of the request itself reaches the proxy.
TEST_F(ClientWire, HttpsThroughAProxyAsksForATunnelAndARefusalFails) {
    client.RequestHeaders.ProxyServer = "127.0.0.1";
    client.RequestHeaders.ProxyPort = peer.Port();
    testutil::TLogCapture log;
    const std::pair<const char*, const char*> cases[] = {
        {"https://secure.example.test/z", "secure.example.test:443"},
        {"HTTPS://secure.example.test:8443/svcs/x.asp", "secure.example.test:8443"},
    };
    for (const auto& [url, target] : cases) {
        peer.Add("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
        const size_t before = recorder.Count(kReasonNetworkError);
        client.SendRequest(kMethodGet, url, "");
        EXPECT_TRUE(PumpUntil([&] { return recorder.Count(kReasonNetworkError) > before; }, 10000,
                              Serving({&peer})));
        ASSERT_FALSE(peer.Requests().empty());
        EXPECT_EQ(peer.Requests().back(),
                  std::string("CONNECT ") + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
        EXPECT_TRUE(client.IsFinalFailure());
        EXPECT_EQ(client.Handle, plat::kInvalidSocket);
        const std::string want =
            std::string("THTTPClient: the proxy refused CONNECT ") + target + ": 403 Forbidden";
        EXPECT_TRUE(log.ContainsPart(want)) << want;
    }
    EXPECT_EQ(peer.Requests().size(), 2u);
}

TEST_F(ClientWire, HostLineNamesAPortOtherThan80ThroughAProxy) {
    client.RequestHeaders.ProxyServer = "127.0.0.1";
    client.RequestHeaders.ProxyPort = peer.Port();
    const std::pair<const char*, const char*> cases[] = {
        {"http://mail.example.test:8080/x", "Host: mail.example.test:8080"},
        {"http://mail.example.test:80/x", "Host: mail.example.test"},
        {"http://mail.example.test/x", "Host: mail.example.test"},
        {"http://mail.example.test:8080/x", "Host: mail.example.test:8080"},
        // A URL without host keeps the authority seen last, port and all.
        {"/rel/y", "Host: mail.example.test:8080"},
    };
    for (const auto& [url, line] : cases) {
        const std::string sent = Exchange(kMethodGet, url, "");
        const size_t end = sent.rfind("\r\n\r\n");
        const size_t start = sent.rfind("\r\n", end - 1) + 2;
        EXPECT_EQ(sent.substr(start, end - start), line) << url;
    }
    // the last request line carries the same authority
    EXPECT_EQ(peer.Requests().back().substr(0, peer.Requests().back().find("\r\n")),
              "GET http://mail.example.test:8080/rel/y HTTP/1.0");
}

// Port 80, named or not, leaves the line as it always was; any other port
// is named. No request needs to reach a server for the value to be set.
TEST_F(ClientWire, HostLineValueByPortInDirectMode) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://127.0.0.1/x", "127.0.0.1"},
        {"http://127.0.0.1:80/x", "127.0.0.1"},
        {"http://127.0.0.1:8080/x", "127.0.0.1:8080"},
        {"http://mail.example.test:1/x", "mail.example.test:1"},
        {"http://Mail.Example.test:65535/x", "Mail.Example.test:65535"},
    };
    for (const auto& [url, value] : cases) {
        THTTPClient fresh;
        fresh.SendRequest(kMethodGet, url, "");
        EXPECT_EQ(fresh.HostHeader, value) << url;
        EXPECT_EQ(fresh.HeaderLines.Lines().back(), std::string("Host: ") + value) << url;
    }
}

TEST_F(ClientWire, DirectRequestAfterTheProxyKeepsVersion10AndProxyConnection) {
    client.RequestHeaders.ProxyServer = "127.0.0.1";
    client.RequestHeaders.ProxyPort = peer.Port();
    Exchange(kMethodGet, "http://mail.example.test/x", "");
    client.RequestHeaders.ProxyServer.clear();
    const std::string sent = Exchange(kMethodGet, peer.Url("/d"), "");
    EXPECT_EQ(sent, Head({"GET /d HTTP/1.0", "Accept: text/html, */*", kUserAgent,
                          "Connection: Keep-Alive", "Proxy-Connection: Keep-Alive", HostLine()}));
    EXPECT_EQ(client.Handle, plat::kInvalidSocket);
}

// In direct mode an https URL is no longer refused: the kept plain
// connection is dropped and a new one goes to the URL's port, where the TLS
// handshake starts (a plain HTTP peer never sees a request).
TEST_F(ClientWire, HttpsInDirectModeOpensTlsOnTheUrlsPort) {
    Exchange(kMethodGet, peer.Url("/first"), "");
    ASSERT_NE(client.Handle, plat::kInvalidSocket);
    const std::string url = "HTTPS://127.0.0.1:" + std::to_string(peer.Port()) + "/x";
    client.SendRequest(kMethodGet, url, "");
    EXPECT_TRUE(PumpUntil([&] { return peer.Accepted() == 2; }, 10000, Serving({&peer})));
    EXPECT_EQ(client.Port, peer.Port());
    EXPECT_EQ(client.HostHeader, "127.0.0.1:" + std::to_string(peer.Port()));
    Settle(Serving({&peer}));
    EXPECT_EQ(peer.Requests().size(), 1u);  // the ClientHello is no request
    EXPECT_TRUE(client.ExchangeActive());
    client.CloseSocket();
}

TEST_F(ClientWire, AuthorizationStandsJustBeforeHost) {
    client.SetUserName("alice");
    client.SetPassword("secret pw");
    peer.Add(
        "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"mail\"\r\n"
        "Content-Length: 6\r\n\r\ndenied");
    const std::string sent = Exchange(kMethodPropfind, peer.Url("/basic/"), kBody);
    ASSERT_EQ(peer.Requests().size(), 2u);
    EXPECT_EQ(peer.Requests()[0].find("Authorization"), std::string::npos);
    EXPECT_EQ(sent, Head({"PROPFIND /basic/ HTTP/1.1", "Depth: 0", "Accept: text/html, */*",
                          kUserAgent, "Connection: Keep-Alive", "Content-Type: text/xml",
                          "Content-Length: " + std::to_string(kBody.size()),
                          "Authorization: Basic YWxpY2U6c2VjcmV0IHB3", HostLine()}) +
                        kBody);
    // The challenge's body is the client's own business.
    EXPECT_EQ(recorder.Data(), "ok");
}

}  // namespace
