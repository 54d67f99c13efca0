// The log-in over HTTPMail: the three PROPFIND requests on the wire, the
// replies to the POP3 client, the folder scan, the listing and the status
// texts, against a scripted HTTP peer on loopback.
#include <gtest/gtest.h>

#include <optional>

#include "HttpMisc/MD5.h"
#include "POP3SO/HttpMailText.h"
#include "ZSocket/ZSocket.h"
#include "tests/common/LogCapture.h"
#include "tests/httpmail/HttpMailHarness.h"

using namespace mailtest;
using namespace httpmail;

namespace {

const char* const kClosedNote = "the session did not close the connection";

// The request's first line.
std::string RequestLine(const std::string& request) {
    return request.substr(0, request.find("\r\n"));
}

// The request's body (after the empty line).
std::string RequestBody(const std::string& request) {
    return request.substr(request.find("\r\n\r\n") + 4);
}

bool HasLine(const std::string& request, const std::string& line) {
    return request.find("\r\n" + line + "\r\n") != std::string::npos;
}

// Sends a command and reads its one-line reply.
std::string Ask(TBridge& bridge, const std::string& command) {
    EXPECT_TRUE(bridge.Client.Send(command + "\r\n"));
    return bridge.Client.ReadUntil("\r\n");
}

// Reads a multi-line reply through its terminator.
std::string AskMulti(TBridge& bridge, const std::string& command) {
    EXPECT_TRUE(bridge.Client.Send(command + "\r\n"));
    return bridge.Client.ReadUntil("\r\n.\r\n");
}

class LoginTest : public testing::Test {
  protected:
    void SetUp() override { UseSettings(Peer.Url("/svcs/hotmail/httpmail.asp")); }
    TWatchdog Watchdog;
    THttpPeer Peer;
};

}  // namespace

TEST_F(LoginTest, ThreePropfindsOnTheWireAndTheStatusTexts) {
    Peer.AddLogin({120, 345});
    TBridge bridge;
    ASSERT_TRUE(bridge.LogIn("alice", "secret"));
    const std::vector<std::string> requests = Peer.Requests();
    ASSERT_EQ(requests.size(), 3u);
    const std::string targets[] = {"/svcs/hotmail/httpmail.asp", "/f/", "/f/inbox/"};
    const std::string* bodies[] = {&kGatewayBody, &kFolderListBody, &kInboxListBody};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(RequestLine(requests[i]), "PROPFIND " + targets[i] + " HTTP/1.1");
        EXPECT_TRUE(HasLine(requests[i], "Depth: 0"));
        EXPECT_TRUE(HasLine(requests[i], "Content-Type: text/xml"));
        EXPECT_TRUE(HasLine(requests[i], "Content-Length: " + std::to_string(bodies[i]->size())));
        EXPECT_TRUE(HasLine(requests[i], "Host: 127.0.0.1:" + std::to_string(Peer.Port())));
        EXPECT_EQ(RequestBody(requests[i]), *bodies[i]);
    }
    EXPECT_TRUE(HasLine(requests[1], "Content-Length: 283"));
    EXPECT_TRUE(HasLine(requests[2], "Content-Length: 305"));
    // The credentials never travel before the service asks for them.
    for (const std::string& r : requests) EXPECT_EQ(r.find("Authorization"), std::string::npos);

    EXPECT_EQ(Ask(bridge, "STAT"), "+OK 2 465\r\n");
    EXPECT_EQ(AskMulti(bridge, "UIDL"), "+OK\r\n1 m1\r\n2 m2\r\n.\r\n");
    const std::vector<std::string> expected = {kStatusLoggingIn, kStatusLoggedIn,
                                               kStatusCheckingMail, kStatusMailChecked};
    EXPECT_EQ(bridge.StatusTexts(), expected);
}

TEST_F(LoginTest, AnsweredChallengeCarriesTheCredentials) {
    testutil::TLogCapture capture;
    Peer.Add(HttpResponse(401, "<html>log in first</html>",
                          "WWW-Authenticate: Basic realm=\"mail\"\r\n"));
    Peer.AddLogin({10});
    TBridge bridge;
    ASSERT_TRUE(bridge.LogIn("alice", "secret"));
    const std::vector<std::string> requests = Peer.Requests();
    ASSERT_EQ(requests.size(), 4u);
    // Basic "alice:secret".
    EXPECT_TRUE(HasLine(requests[1], "Authorization: Basic YWxpY2U6c2VjcmV0"));
    EXPECT_EQ(Ask(bridge, "QUIT"), "+OK POP3 server signing off\r\n");
    EXPECT_TRUE(bridge.WaitEnded());
    const std::vector<std::string> log = capture.Texts();
    EXPECT_FALSE(log.empty());
    for (const std::string& line : log) {
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
        EXPECT_EQ(line.find("YWxpY2U6c2VjcmV0"), std::string::npos) << line;
    }
}

struct TRefusalCase {
    const char* Name;
    int Status;
    std::string Reply;
};

TEST_F(LoginTest, RefusedLogInRepliesAndCloses) {
    const TRefusalCase cases[] = {
        {"wrong password", 401,
         "-ERR User log in failed (maybe user bob not exists or password incorrect)\r\n"},
        {"proxy refused", 407, "-ERR Proxy authentication failed\r\n"},
    };
    for (const TRefusalCase& c : cases) {
        SCOPED_TRACE(c.Name);
        THttpPeer peer;
        UseSettings(peer.Url("/svcs/hotmail/httpmail.asp"));
        // No challenge to answer: the status is final.
        peer.Add(HttpResponse(c.Status, "no"));
        TBridge bridge;
        ASSERT_EQ(bridge.Client.ReadUntil("\r\n"), "+OK Vazivod Ovida POP3 Service Ready\r\n");
        EXPECT_EQ(Ask(bridge, "USER bob"), "+OK Password need for bob\r\n");
        EXPECT_EQ(Ask(bridge, "PASS wrong"), c.Reply);
        std::string rest;
        EXPECT_TRUE(bridge.Client.ReadUntilClosed(rest)) << kClosedNote;
        EXPECT_EQ(rest, "");
        EXPECT_TRUE(bridge.WaitEnded());
        EXPECT_EQ(bridge.FinishReason.load(), 1);
        EXPECT_EQ(peer.Requests().size(), 1u);
    }
}

struct TFolderCase {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Folders;  // special, path
    bool Found;
};

TEST_F(LoginTest, FolderScan) {
    const TFolderCase cases[] = {
        {"inbox first", {{"inbox", "/in/"}, {"deleteditems", "/del/"}}, true},
        {"deleted items first", {{"deleteditems", "/del/"}, {"inbox", "/in/"}}, true},
        {"others around",
         {{"sentitems", "/sent/"},
          {"", "/plain/"},
          {"deleteditems", "/del/"},
          {"drafts", "/dr/"},
          {"inbox", "/in/"}},
         true},
        {"case differs", {{"Inbox", "/in/"}, {"DeletedItems", "/del/"}}, false},
        {"no deleted items", {{"inbox", "/in/"}, {"sentitems", "/sent/"}}, false},
        {"empty list", {}, false},
    };
    for (const TFolderCase& c : cases) {
        SCOPED_TRACE(c.Name);
        THttpPeer peer;
        UseSettings(peer.Url("/svcs/hotmail/httpmail.asp"));
        peer.Add(GatewayAnswer(peer.Url("/f/")));
        std::vector<std::pair<std::string, std::string>> folders;
        for (const auto& [special, path] : c.Folders) folders.push_back({special, peer.Url(path)});
        peer.Add(FolderAnswer(folders));
        peer.Add(InboxAnswer({{peer.Url("/in/m1"), "10", "0"}}));
        TBridge bridge;
        ASSERT_EQ(bridge.Client.ReadUntil("\r\n"), "+OK Vazivod Ovida POP3 Service Ready\r\n");
        EXPECT_EQ(Ask(bridge, "USER alice"), "+OK Password need for alice\r\n");
        if (c.Found) {
            EXPECT_EQ(Ask(bridge, "PASS secret"), "+OK maildrop ready\r\n");
            const std::vector<std::string> requests = peer.Requests();
            ASSERT_EQ(requests.size(), 3u);
            EXPECT_EQ(RequestLine(requests[2]), "PROPFIND /in/ HTTP/1.1");
        } else {
            EXPECT_EQ(Ask(bridge, "PASS secret"), "-ERR Mail server answered without an inbox\r\n");
            std::string rest;
            EXPECT_TRUE(bridge.Client.ReadUntilClosed(rest)) << kClosedNote;
            EXPECT_EQ(peer.Requests().size(), 2u);
            // Log-in texts only up to the folder list.
            const std::vector<std::string> expected = {kStatusLoggingIn, kStatusLoggedIn};
            EXPECT_EQ(bridge.StatusTexts(), expected);
        }
    }
}

struct TUnreadCase {
    bool UnreadOnly;
    std::string Stat;
    std::string Uidl;
};

TEST_F(LoginTest, CheckUnreadOnly) {
    const TUnreadCase cases[] = {
        {true, "+OK 2 50\r\n", "+OK\r\n1 unread\r\n2 noflag\r\n.\r\n"},
        {false, "+OK 3 60\r\n", "+OK\r\n1 read\r\n2 unread\r\n3 noflag\r\n.\r\n"},
    };
    for (const TUnreadCase& c : cases) {
        SCOPED_TRACE(c.UnreadOnly);
        THttpPeer peer;
        UseSettings(peer.Url("/svcs/hotmail/httpmail.asp"), c.UnreadOnly);
        peer.Add(GatewayAnswer(peer.Url("/f/")));
        peer.Add(
            FolderAnswer({{"inbox", peer.Url("/f/inbox/")}, {"deleteditems", peer.Url("/t/")}}));
        peer.Add(InboxAnswer({{peer.Url("/f/inbox/read"), "10", "1"},
                              {peer.Url("/f/inbox/unread"), "20", "0"},
                              {peer.Url("/f/inbox/noflag"), "30", ""}}));
        TBridge bridge;
        ASSERT_TRUE(bridge.LogIn("alice", "secret"));
        EXPECT_EQ(Ask(bridge, "STAT"), c.Stat);
        EXPECT_EQ(AskMulti(bridge, "UIDL"), c.Uidl);
    }
}

TEST_F(LoginTest, ListingDetails) {
    Peer.Add(GatewayAnswer(Peer.Url("/f/")));
    // Entities in hrefs are decoded, in the folder root too.
    Peer.Add(FolderAnswer(
        {{"inbox", Peer.Url("/f/in&amp;box/")}, {"deleteditems", Peer.Url("/f/trash/")}}));
    Peer.Add(InboxAnswer({{Peer.Url("/f/in&amp;box/a&lt;1"), "", "0"},
                          {Peer.Url("/f/in&amp;box/b"), "not-a-number", "0"},
                          {Peer.Url("/f/in&amp;box/c"), "77", "0"}}));
    TBridge bridge;
    ASSERT_TRUE(bridge.LogIn("alice", "secret"));
    ASSERT_EQ(Peer.Requests().size(), 3u);
    EXPECT_EQ(RequestLine(Peer.Requests()[2]), "PROPFIND /f/in&box/ HTTP/1.1");
    EXPECT_EQ(AskMulti(bridge, "LIST"),
              "+OK 3 messages (79 octets)\r\n1 1\r\n2 1\r\n3 77\r\n.\r\n");
    EXPECT_EQ(Ask(bridge, "UIDL 1"), "+OK 1 a<1\r\n");
}

// Hostile hrefs: ids that would forge reply lines, an overlong id, a
// duplicate, and dot segments. Every UIDL line is an RFC 1939 id, each
// message is listed once, and the GET goes to the href without dot segments.
TEST_F(LoginTest, HrefsMakeSafeIdsAndTargets) {
    Peer.Add(GatewayAnswer(Peer.Url("/f/")));
    Peer.Add(FolderAnswer({{"inbox", Peer.Url("/f/inbox/")}, {"deleteditems", Peer.Url("/t/")}}));
    const std::string longHref = Peer.Url("/f/inbox/" + std::string(1 << 20, 'L'));
    Peer.Add(InboxAnswer({{Peer.Url("/f/inbox/m1\r\n.\r\n+OK"), "10", "0"},
                          {longHref, "20", "0"},
                          {Peer.Url("/f/inbox/m3"), "30", "0"},
                          {Peer.Url("/f/inbox/m3"), "30", "0"},
                          {Peer.Url("/f/inbox/../../private/m5"), "50", "0"},
                          {Peer.Url("/f/inbox/./m6"), "60", "0"},
                          {Peer.Url("/f/inbox/x/../m6"), "60", "0"}}));
    Peer.Add(HttpResponse(200, "Subject: five\r\n\r\nbody\r\n"));
    TBridge bridge;
    ASSERT_TRUE(bridge.LogIn("alice", "secret"));
    EXPECT_EQ(Ask(bridge, "STAT"), "+OK 5 170\r\n");
    // Control characters are percent-encoded in the href itself, so the id
    // is its last segment, printable.
    EXPECT_EQ(AskMulti(bridge, "UIDL"), "+OK\r\n1 m1%0D%0A.%0D%0A+OK\r\n2 " + MD5Hex(longHref) +
                                            "\r\n3 m3\r\n4 m5\r\n5 m6\r\n.\r\n");
    EXPECT_EQ(AskMulti(bridge, "RETR 4"), "+OK 50 octets\r\nSubject: five\r\n\r\nbody\r\n.\r\n");
    const std::vector<std::string> requests = Peer.Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(RequestLine(requests[3]), "GET /private/m5 HTTP/1.1");
}

// A step answered with an error status (a 500, a 401 that persists after
// the client's retries, a redirect loop's last 3xx) fails the log-in with a
// reply that names the step and the status; nothing is listed or moved.
TEST_F(LoginTest, RefusedStepsAnswerErr) {
    struct TRefusalCase {
        const char* Name;
        int Step;  // the first refused request: 1, 2 or 3
        int Status;
        int Repeats;  // answers of that status in a row
        std::string Extra;
        std::string Reply;
        size_t Requests;
    };
    const std::string challenge = "WWW-Authenticate: Basic realm=\"mail\"\r\n";
    const TRefusalCase cases[] = {
        {"listing 500", 3, 500, 1, "", "-ERR Mail server error at the inbox listing (HTTP 500)", 3},
        {"listing 401 persists", 3, 401, 5, challenge,
         "-ERR Mail server refused the inbox listing (HTTP 401)", 7},
        {"listing redirect loop", 3, 302, 16, "",
         "-ERR Mail server refused the inbox listing (HTTP 302)", 18},
        {"folder list 500", 2, 500, 1, "", "-ERR Mail server error at the folder list (HTTP 500)",
         2},
        {"gateway 503", 1, 503, 1, "", "-ERR Mail server error at the log-in (HTTP 503)", 1},
    };
    for (const TRefusalCase& c : cases) {
        SCOPED_TRACE(c.Name);
        THttpPeer peer;
        UseSettings(peer.Url("/svcs/hotmail/httpmail.asp"));
        if (c.Step > 1) peer.Add(GatewayAnswer(peer.Url("/f/")));
        if (c.Step > 2) {
            peer.Add(FolderAnswer(
                {{"inbox", peer.Url("/f/inbox/")}, {"deleteditems", peer.Url("/f/trash/")}}));
        }
        const std::string extra =
            c.Status == 302 ? "Location: " + peer.Url("/f/inbox/") + "\r\n" : c.Extra;
        for (int i = 0; i < c.Repeats; ++i) {
            peer.Add(HttpResponse(c.Status, "<html>no</html>", extra));
        }
        testutil::TLogCapture log;
        TBridge bridge;
        ASSERT_EQ(bridge.Client.ReadUntil("\r\n"), "+OK Vazivod Ovida POP3 Service Ready\r\n");
        EXPECT_EQ(Ask(bridge, "USER alice"), "+OK Password need for alice\r\n");
        EXPECT_EQ(Ask(bridge, "PASS secret"), c.Reply + "\r\n");
        std::string rest;
        EXPECT_TRUE(bridge.Client.ReadUntilClosed(rest)) << kClosedNote;
        EXPECT_EQ(rest, "");
        const std::vector<std::string> requests = peer.Requests();
        EXPECT_EQ(requests.size(), c.Requests);
        for (const std::string& r : requests) EXPECT_EQ(RequestLine(r).rfind("PROPFIND ", 0), 0u);
        EXPECT_TRUE(
            log.ContainsPart("failed: HTTP status " + std::to_string(c.Status) + "; user alice"));
    }
}

// The gateway (at 127.0.0.1) names a folder root at another host
// (localhost, the same loopback peer under another name) that challenges
// with Basic: the password does not go there, the step fails and the log
// says why. A Digest challenge from that host is answered as usual.
TEST_F(LoginTest, BasicCredentialsOnlyToTheLogInHost) {
    const std::string basic = "WWW-Authenticate: Basic realm=\"mail\"\r\n";
    const std::string digest =
        "WWW-Authenticate: Digest realm=\"mail\", nonce=\"n1\", qop=\"auth\"\r\n";
    for (const std::string& otherChallenge : {basic, digest}) {
        const bool isBasic = otherChallenge == basic;
        SCOPED_TRACE(isBasic ? "basic" : "digest");
        THttpPeer peer;
        UseSettings(peer.Url("/svcs/hotmail/httpmail.asp"));
        const std::string elsewhere = "http://localhost:" + std::to_string(peer.Port());
        peer.Add(HttpResponse(401, "<html>log in</html>", basic));
        peer.Add(GatewayAnswer(elsewhere + "/f/"));
        peer.Add(HttpResponse(401, "<html>log in</html>", otherChallenge));
        if (!isBasic) {
            peer.Add(FolderAnswer(
                {{"inbox", elsewhere + "/f/inbox/"}, {"deleteditems", elsewhere + "/f/trash/"}}));
            peer.Add(InboxAnswer({{elsewhere + "/f/inbox/m1", "10", "0"}}));
        }
        testutil::TLogCapture log;
        TBridge bridge;
        ASSERT_EQ(bridge.Client.ReadUntil("\r\n"), "+OK Vazivod Ovida POP3 Service Ready\r\n");
        EXPECT_EQ(Ask(bridge, "USER alice"), "+OK Password need for alice\r\n");
        const std::vector<std::string> requests = [&] {
            if (isBasic) {
                EXPECT_EQ(Ask(bridge, "PASS secret"),
                          "-ERR Mail server refused the folder list (HTTP 401)\r\n");
            } else {
                EXPECT_EQ(Ask(bridge, "PASS secret"), "+OK maildrop ready\r\n");
            }
            return peer.Requests();
        }();
        ASSERT_EQ(requests.size(), isBasic ? 3u : 5u);
        // The gateway's own challenge is answered with Basic.
        EXPECT_TRUE(HasLine(requests[1], "Authorization: Basic YWxpY2U6c2VjcmV0"));
        EXPECT_TRUE(HasLine(requests[2], "Host: localhost:" + std::to_string(peer.Port())));
        for (size_t i = 2; i < requests.size(); ++i) {
            EXPECT_EQ(requests[i].find("Authorization: Basic"), std::string::npos) << i;
            EXPECT_EQ(requests[i].find("c2VjcmV0"), std::string::npos) << i;
        }
        if (isBasic) {
            EXPECT_TRUE(log.ContainsPart(
                "Basic credentials not sent to localhost: the log-in started at 127.0.0.1"));
        } else {
            // The retry to localhost answers the Digest challenge.
            EXPECT_NE(
                requests[3].find("\r\nAuthorization: Digest username=\"alice\", realm=\"mail\""),
                std::string::npos);
        }
    }
}

TEST_F(LoginTest, NamespacedResponseElementsYieldNothing) {
    Peer.Add(GatewayAnswer(Peer.Url("/f/")));
    Peer.Add(FolderAnswer({{"inbox", Peer.Url("/f/inbox/")}, {"deleteditems", Peer.Url("/t/")}}));
    Peer.Add(HttpResponse(207, Multistatus("<D:response xmlns:D=\"DAV:\"><D:href>" +
                                           Peer.Url("/f/inbox/m1") + "</D:href></D:response>")));
    TBridge bridge;
    ASSERT_TRUE(bridge.LogIn("alice", "secret"));
    EXPECT_EQ(Ask(bridge, "STAT"), "+OK 0 0\r\n");
}

TEST_F(LoginTest, ProxySetting) {
    // UseProxy without a proxy host: straight to the service.
    UseSettings(Peer.Url("/svcs/hotmail/httpmail.asp"), false, true, "", 3128);
    Peer.AddLogin({5});
    {
        TBridge bridge;
        ASSERT_TRUE(bridge.LogIn("alice", "secret"));
    }
    ASSERT_EQ(Peer.Requests().size(), 3u);
    EXPECT_EQ(RequestLine(Peer.Requests()[0]), "PROPFIND /svcs/hotmail/httpmail.asp HTTP/1.1");

    // With a proxy host the peer, as the proxy, gets absolute targets.
    THttpPeer proxy;
    UseSettings("http://mail.example/svcs/hotmail/httpmail.asp", false, true, "127.0.0.1",
                proxy.Port());
    proxy.Add(GatewayAnswer("http://mail.example/f/"));
    proxy.Add(FolderAnswer(
        {{"inbox", "http://mail.example/f/inbox/"}, {"deleteditems", "http://mail.example/t/"}}));
    proxy.Add(InboxAnswer({{"http://mail.example/f/inbox/m1", "9", "0"}}));
    TBridge bridge;
    ASSERT_TRUE(bridge.LogIn("alice", "secret"));
    const std::vector<std::string> requests = proxy.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(RequestLine(requests[0]),
              "PROPFIND http://mail.example/svcs/hotmail/httpmail.asp HTTP/1.0");
    EXPECT_EQ(RequestLine(requests[2]), "PROPFIND http://mail.example/f/inbox/ HTTP/1.0");
    EXPECT_TRUE(HasLine(requests[0], "Host: mail.example"));
}

TEST_F(LoginTest, NetworkErrorRepliesAndCloses) {
    struct TCase {
        const char* Name;
        int DropAt;  // the request the peer answers with a reset
    };
    for (const TCase& c : {TCase{"gateway", 0}, TCase{"folders", 1}, TCase{"inbox", 2}}) {
        SCOPED_TRACE(c.Name);
        THttpPeer peer;
        UseSettings(peer.Url("/svcs/hotmail/httpmail.asp"));
        const std::string answers[] = {
            GatewayAnswer(peer.Url("/f/")),
            FolderAnswer({{"inbox", peer.Url("/f/inbox/")}, {"deleteditems", peer.Url("/t/")}}),
            InboxAnswer({})};
        for (int i = 0; i < c.DropAt; ++i) peer.Add(answers[i]);
        // A request on the kept connection goes once more on a new one, so
        // the peer resets that one too.
        const int drops = c.DropAt == 0 ? 1 : 2;
        for (int i = 0; i < drops; ++i) peer.Add("", TEnd::Reset);
        TBridge bridge;
        ASSERT_EQ(bridge.Client.ReadUntil("\r\n"), "+OK Vazivod Ovida POP3 Service Ready\r\n");
        EXPECT_EQ(Ask(bridge, "USER alice"), "+OK Password need for alice\r\n");
        EXPECT_EQ(Ask(bridge, "PASS secret"),
                  "-ERR Mail server connection failed: connection lost\r\n");
        std::string rest;
        EXPECT_TRUE(bridge.Client.ReadUntilClosed(rest)) << kClosedNote;
        EXPECT_EQ(rest, "");
        EXPECT_EQ(peer.Requests().size(), static_cast<size_t>(c.DropAt + drops));
    }
}

TEST_F(LoginTest, ServiceNotListening) {
    // A port that was free a moment ago: the connection is refused.
    uint16_t port = 0;
    {
        THttpPeer gone;
        port = gone.Port();
    }
    UseSettings("http://127.0.0.1:" + std::to_string(port) + "/svcs/hotmail/httpmail.asp");
    TBridge bridge;
    ASSERT_EQ(bridge.Client.ReadUntil("\r\n"), "+OK Vazivod Ovida POP3 Service Ready\r\n");
    EXPECT_EQ(Ask(bridge, "USER alice"), "+OK Password need for alice\r\n");
    EXPECT_EQ(Ask(bridge, "PASS secret"),
              "-ERR Mail server connection failed: connection refused\r\n");
    std::string rest;
    EXPECT_TRUE(bridge.Client.ReadUntilClosed(rest)) << kClosedNote;
}

// A failed log-in is told to the main window in the user's words, and the
// log gets one failure line with the step, the cause and the user, never the
// password.
TEST_F(LoginTest, FailedLogInIsReportedAndLogged) {
    struct TCase {
        const char* Name;
        int Status;  // 0: nothing listens at the gateway
        std::string Failure;
        std::string Words;
        std::string LogTail;
    };
    const TCase cases[] = {
        {"wrong password", 401,
         "User log in failed (maybe user bob not exists or password incorrect)", "用户名或密码错误",
         ": Log-in at the gateway failed: HTTP status 401; user bob"},
        {"proxy refused", 407, "Proxy authentication failed",
         "代理服务器不接受代理用户名或密码 (HTTP 407): 检查代理服务器设置中的用户名和密码",
         ": Log-in at the gateway failed: HTTP status 407; user bob"},
        {"no service", 0, "Mail server connection failed: connection refused",
         "无法连接到邮件服务器 (连接被拒绝): 检查 HTTPMail 服务器地址",
         ": Log-in at the gateway failed: socket error [10061]: Connection refused; user bob"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        THttpPeer peer;
        if (c.Status != 0) {
            UseSettings(peer.Url("/svcs/hotmail/httpmail.asp"));
            peer.Add(HttpResponse(c.Status, "no"));
        } else {
            const plat::SocketHandle closed = plat::OpenTcpSocket();
            plat::BindSocket(closed, plat::ParseIPv4("127.0.0.1"), 0);
            const uint16_t port = plat::LocalPort(closed);
            plat::CloseSocketHandle(closed);
            UseSettings("http://127.0.0.1:" + std::to_string(port) + "/svcs/hotmail/httpmail.asp");
        }
        std::optional<testutil::TLogCapture> capture(std::in_place);
        TBridge bridge;
        ASSERT_EQ(bridge.Client.ReadUntil("\r\n"), "+OK Vazivod Ovida POP3 Service Ready\r\n");
        EXPECT_EQ(Ask(bridge, "USER bob"), "+OK Password need for bob\r\n");
        EXPECT_EQ(Ask(bridge, "PASS sesame99"), "-ERR " + c.Failure + "\r\n");
        std::string rest;
        EXPECT_TRUE(bridge.Client.ReadUntilClosed(rest)) << kClosedNote;
        EXPECT_TRUE(bridge.WaitEnded());
        const std::vector<testutil::TLogLine> log = capture->Lines();
        capture.reset();
        EXPECT_EQ(bridge.FailureTexts(), std::vector<std::string>{c.Words});
        int failureLines = 0;
        for (const auto& [level, line] : log) {
            EXPECT_EQ(line.find("sesame99"), std::string::npos) << line;
            if (line.find(" failed: ") == std::string::npos ||
                line.find("Log-in") == std::string::npos)
                continue;
            ++failureLines;
            EXPECT_EQ(level, 3);
            EXPECT_EQ(line.rfind("Thread ", 0), 0u) << line;
            EXPECT_TRUE(line.size() > c.LogTail.size() &&
                        line.compare(line.size() - c.LogTail.size(), c.LogTail.size(), c.LogTail) ==
                            0)
                << line;
        }
        EXPECT_EQ(failureLines, 1);
    }
}

// A gateway that challenges in several headers (as lighttpd does, one for
// each Digest algorithm it takes) gets an answer to the strongest one, with
// that challenge's nonce and opaque.
TEST_F(LoginTest, StrongestOfSeveralChallengeHeadersIsAnswered) {
    Peer.Add(HttpResponse(401, "<html>log in</html>",
                          "WWW-Authenticate: Digest realm=\"mail\", nonce=\"n-md5\", "
                          "algorithm=MD5, qop=\"auth\"\r\n"
                          "WWW-Authenticate: Digest realm=\"mail\", nonce=\"n-sha\", "
                          "algorithm=SHA-256, qop=\"auth\", opaque=\"o-sha\"\r\n"));
    Peer.AddLogin({10});
    TBridge bridge;
    ASSERT_TRUE(bridge.LogIn("alice", "secret"));
    const std::vector<std::string> requests = Peer.Requests();
    ASSERT_EQ(requests.size(), 4u);
    const std::string& answered = requests[1];
    EXPECT_NE(answered.find("\r\nAuthorization: Digest username=\"alice\", realm=\"mail\", "
                            "qop=\"auth\", algorithm=\"SHA-256\", uri=\"/svcs/hotmail/"
                            "httpmail.asp\", nonce=\"n-sha\", nc=00000001, cnonce=\""),
              std::string::npos)
        << answered;
    EXPECT_NE(answered.find("\", opaque=\"o-sha\"\r\n"), std::string::npos) << answered;
    EXPECT_EQ(Ask(bridge, "QUIT"), "+OK POP3 server signing off\r\n");
    EXPECT_TRUE(bridge.WaitEnded());
}

// Digest in algorithms the bridge does not have: no answer is guessed, the
// client hears that the service refused the log-in (not that the password
// is wrong), and the log says which algorithm it was.
TEST_F(LoginTest, UnsupportedDigestAlgorithmFailsTheLogInSayingSo) {
    std::optional<testutil::TLogCapture> capture(std::in_place);
    Peer.Add(HttpResponse(401, "<html>log in</html>",
                          "WWW-Authenticate: Digest realm=\"mail\", nonce=\"n1\", "
                          "algorithm=SHA-1024, qop=\"auth\"\r\n"
                          "WWW-Authenticate: Digest realm=\"mail\", nonce=\"n2\", "
                          "algorithm=\"SHA3-512\"\r\n"));
    TBridge bridge;
    ASSERT_EQ(bridge.Client.ReadUntil("\r\n"), "+OK Vazivod Ovida POP3 Service Ready\r\n");
    EXPECT_EQ(Ask(bridge, "USER bob"), "+OK Password need for bob\r\n");
    EXPECT_EQ(Ask(bridge, "PASS sesame99"), "-ERR Mail server refused the log-in (HTTP 401)\r\n");
    std::string rest;
    EXPECT_TRUE(bridge.Client.ReadUntilClosed(rest)) << kClosedNote;
    EXPECT_TRUE(bridge.WaitEnded());
    EXPECT_EQ(Peer.Requests().size(), 1u);
    const std::vector<testutil::TLogLine> log = capture->Lines();
    capture.reset();
    int clientLines = 0, failureLines = 0;
    for (const auto& [level, line] : log) {
        EXPECT_EQ(line.find("sesame99"), std::string::npos) << line;
        if (line.find(": Digest algorithm SHA-1024 is not supported: the challenge of 127.0.0.1 "
                      "is not answered") != std::string::npos) {
            ++clientLines;
            EXPECT_EQ(level, 3);
        }
        if (line.find(": Log-in at the gateway failed: HTTP status 401, Digest algorithm "
                      "SHA-1024 not supported; user bob") != std::string::npos) {
            ++failureLines;
            EXPECT_EQ(level, 3);
        }
    }
    EXPECT_EQ(clientLines, 1);
    EXPECT_EQ(failureLines, 1);
    EXPECT_EQ(
        bridge.FailureTexts(),
        std::vector<std::string>{"邮件服务器拒绝了请求 (HTTP 401): 检查 HTTPMail 服务器地址"});
}
