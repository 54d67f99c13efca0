// The HTTP client and a service on ::1 alone: reached by its address in
// brackets and by a name that resolves to it, directly and as the proxy,
// with the brackets on the "Host: " line; and a URL whose brackets do not
// hold an address.
#include <gtest/gtest.h>

#include "tests/common/HttpPeer.h"
#include "tests/common/LogCapture.h"
#include "tests/common/System.h"
#include "tests/common/Wait.h"
#include "tests/httpcli/client_recorder.h"

namespace {

using httptest::TRecorder;
using testutil::PumpUntil;
using testutil::Serving;
using testutil::THttpPeer;

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// The lines of a request head without its end.
std::string FirstLine(const std::string& request) {
    return request.substr(0, request.find("\r\n"));
}

std::string HostLineOf(const std::string& request) {
    const size_t at = request.find("\r\nHost: ");
    if (at == std::string::npos) return "";
    return request.substr(at + 2, request.find("\r\n", at + 2) - at - 2);
}

class ClientIPv6 : public testing::Test {
  protected:
    void SetUp() override {
        if (!testutil::HasIPv6Loopback()) GTEST_SKIP() << testutil::kNoIPv6Loopback;
        for (const char* name : {"http_proxy", "HTTP_PROXY", "no_proxy"}) testutil::UnsetEnv(name);
        peer =
            std::make_unique<THttpPeer>(THttpPeer::TDriver::CallerQueue, plat::AddressFamily::IPv6);
        plat::SetHostsOverride("::1 mail6.invalid proxy6.invalid\n");
    }
    void TearDown() override { plat::SetHostsOverride(""); }

    // One request, answered; returns its bytes on the wire.
    std::string Exchange(uint8_t method, const std::string& url, const std::string& body = "") {
        peer->Add(kOk);
        const size_t before = recorder.Count(kReasonCompleted);
        client.SendRequest(method, url, body);
        EXPECT_TRUE(PumpUntil([&] { return recorder.Count(kReasonCompleted) > before; }, 10000,
                              Serving({peer.get()})));
        return peer->Requests().empty() ? std::string() : peer->Requests().back();
    }
    std::string Port() const { return std::to_string(peer->Port()); }

    std::unique_ptr<THttpPeer> peer;
    THTTPClient client;
    TRecorder recorder{client};
    testutil::TLogCapture log;
};

// The request goes to ::1 whether the URL names it or a name of it; the
// "Host: " line carries the host as written, with the port.
TEST_F(ClientIPv6, DirectByAddressAndByName) {
    for (const char* host : {"[::1]", "mail6.invalid"}) {
        SCOPED_TRACE(host);
        const std::string url = std::string("http://") + host + ":" + Port() + "/svcs/x.asp";
        const std::string sent = Exchange(kMethodPropfind, url, "<a/>");
        EXPECT_EQ(FirstLine(sent), "PROPFIND /svcs/x.asp HTTP/1.1");
        EXPECT_EQ(HostLineOf(sent), std::string("Host: ") + host + ":" + Port());
        EXPECT_EQ(client.StatusCode, 200);
        EXPECT_EQ(client.Host, host);
    }
    // The same host and port again: the kept connection carries it.
    const int accepted = peer->Accepted();
    Exchange(kMethodGet, "http://mail6.invalid:" + Port() + "/m1");
    EXPECT_EQ(peer->Accepted(), accepted);
}

// The proxy named by its IPv6 address (bare, as typed in the Options, or in
// brackets) or by a name of it; a target with an IPv6 host keeps its
// brackets in the absolute form and on the "Host: " line.
TEST_F(ClientIPv6, ProxyOnIPv6) {
    for (const char* proxy : {"::1", "[::1]", "proxy6.invalid"}) {
        SCOPED_TRACE(proxy);
        client.RequestHeaders.ProxyServer = proxy;
        client.RequestHeaders.ProxyPort = peer->Port();
        std::string sent = Exchange(kMethodGet, "http://mail.example.test/x");
        EXPECT_EQ(FirstLine(sent), "GET http://mail.example.test/x HTTP/1.0");
        EXPECT_EQ(HostLineOf(sent), "Host: mail.example.test");
        sent = Exchange(kMethodGet, "http://[2001:db8::5]:8080/y");
        EXPECT_EQ(FirstLine(sent), "GET http://[2001:db8::5]:8080/y HTTP/1.0");
        EXPECT_EQ(HostLineOf(sent), "Host: [2001:db8::5]:8080");
    }
}

// A MOVE on ::1 whose Destination names the service by its bracketed
// address goes out with the line as the caller wrote it.
TEST_F(ClientIPv6, MoveWithABracketedDestination) {
    const std::string base = "http://[::1]:" + Port();
    const std::string destination = "Destination: " + base + "/f/trash/m1";
    const std::string sent = Exchange(kMethodMove, base + "/f/inbox/m1", destination);
    EXPECT_EQ(FirstLine(sent), "MOVE /f/inbox/m1 HTTP/1.1");
    EXPECT_NE(sent.find("\r\n" + destination + "\r\n"), std::string::npos) << sent;
    EXPECT_EQ(HostLineOf(sent), "Host: [::1]:" + Port());
}

// A connection that fails names the host as the URL wrote it; brackets that
// hold no address fail as a host that is not found, before any lookup.
TEST_F(ClientIPv6, FailuresNameTheHostAsWritten) {
    const struct {
        const char* Url;
        const char* Status;
    } cases[] = {
        {"http://[::1/x",
         "Status: Resolving IP address; Reason: Network error; Host: [::1; "
         "Socket error: [11001]: Host not found"},
        {"http://[::1]8080/x",
         "Status: Resolving IP address; Reason: Network error; Host: "
         "[::1]8080; Socket error: [11001]: Host not found"},
        {"http://[mail.example]/x",
         "Status: Resolving IP address; Reason: Network error; Host: "
         "[mail.example]; Socket error: [11001]: Host not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Url);
        const size_t before = recorder.Count(kReasonNetworkError);
        client.SendRequest(kMethodGet, c.Url, "");
        ASSERT_TRUE(PumpUntil([&] { return recorder.Count(kReasonNetworkError) > before; }, 10000,
                              Serving({peer.get()})));
        EXPECT_EQ(log.CountEnding(std::string("THTTPClient: ") + c.Status), 1u);
    }
    // Refused on ::1: the port of a peer that has gone.
    uint16_t gone = 0;
    {
        THttpPeer closed(THttpPeer::TDriver::CallerQueue, plat::AddressFamily::IPv6);
        gone = closed.Port();
    }
    const size_t before = recorder.Count(kReasonNetworkError);
    client.SendRequest(kMethodGet, "http://[::1]:" + std::to_string(gone) + "/x", "");
    ASSERT_TRUE(PumpUntil([&] { return recorder.Count(kReasonNetworkError) > before; }, 10000));
    EXPECT_EQ(log.CountEnding("THTTPClient: Status: Connecting to host; Reason: Network error; "
                              "Host: [::1]; Socket error: [10061]: Connection refused"),
              1u);
    EXPECT_EQ(peer->Accepted(), 0);
}

}  // namespace
