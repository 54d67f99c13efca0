// The request heads on the wire, line by line: direct and through a proxy,
// PROPFIND, a GET after it, MOVE with its lines, and https.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/common/HttpPeer.h"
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
            unsetenv(name);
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
        // Through a proxy https is a plain request with an absolute target.
        {"https://secure.example.test/z", "GET https://secure.example.test/z HTTP/1.0"},
    };
    for (const auto& [url, line] : cases) {
        const std::string sent = Exchange(kMethodGet, url, "");
        EXPECT_EQ(sent.substr(0, sent.find("\r\n")), line) << url;
    }
    EXPECT_EQ(peer.Accepted(), 5);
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

TEST_F(ClientWire, HttpsIsRefusedInDirectModeAndTheOpenConnectionStays) {
    Exchange(kMethodGet, peer.Url("/first"), "");
    const plat::SocketHandle kept = client.Handle;
    ASSERT_NE(kept, plat::kInvalidSocket);
    const size_t reports = recorder.Reports.size();
    try {
        client.SendRequest(kMethodGet, "HTTPS://127.0.0.1/x", "");
        FAIL() << "no error";
    } catch (const EZError& e) {
        EXPECT_STREQ(e.what(), "SSL is not supported for Https Request");
    }
    Settle(Serving({&peer}));
    EXPECT_EQ(client.Handle, kept);
    EXPECT_EQ(recorder.Reports.size(), reports);
    EXPECT_EQ(peer.Requests().size(), 1u);
    EXPECT_EQ(peer.Accepted(), 1);
    // The next request goes out on the kept connection, the second the peer sees.
    const std::string next = Exchange(kMethodGet, peer.Url("/second"), "");
    EXPECT_EQ(next.substr(0, next.find("\r\n")), "GET /second HTTP/1.1");
    EXPECT_EQ(peer.Requests().size(), 2u);
    EXPECT_EQ(peer.Accepted(), 1);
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
