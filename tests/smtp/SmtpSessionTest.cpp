// The SMTP session with its real web-mail side against the kit's scripted
// HTTP peer, all on loopback: the replies of the dialogue, the log-in's
// outcome, the post of a message byte for byte, chunked while DATA arrives
// or with its length, the nonce renewed before a Digest post, the hold on
// the client while the service takes nothing, a client gone during DATA,
// and the time-outs on the test clock.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "HttpMisc/HttpAuth.h"
#include "Option/Settings.h"
#include "POP3SO/HttpMailText.h"
#include "POP3SO/LoginFailureText.h"
#include "POP3SO/MainWindow.h"
#include "SMTP/SMTPSO.h"
#include "SMTP/SmtpText.h"
#include "platform/platform.h"
#include "tests/common/HttpPeer.h"
#include "tests/common/LoopbackClient.h"
#include "tests/common/TestClock.h"
#include "tests/common/Wait.h"
#include "tests/common/Watchdog.h"

namespace {

using testutil::HttpResponse;
using testutil::TEnd;

const uint32_t kWaitMs = testutil::Deadline(8000);

// "AUTH PLAIN" of user "demo", password "demo".
const char* const kAuthDemo = "AUTH PLAIN AGRlbW8AZGVtbw==\r\n";

// The log-in answer: a multistatus that names the send gateway (or none).
std::string GatewayAnswer(const std::string& sendMsg, const std::string& version = "1.1") {
    std::string body =
        "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\" "
        "xmlns:hm=\"urn:schemas:httpmail:\"><D:response><D:propstat><D:prop>" +
        (sendMsg.empty() ? std::string() : "<hm:sendmsg>" + sendMsg + "</hm:sendmsg>") +
        "</D:prop></D:propstat></D:response></D:multistatus>";
    return "HTTP/" + version + " 207 Multi-Status\r\nContent-Type: text/xml\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The session, with its window at hand for a time-out check on demand.
class TProbedSmtp : public TSMTPSO {
  public:
    plat::Window NotifyWindow() const { return Window; }
};

// A session on a worker thread of its own, its client on the test thread.
class TSmtpBridge {
  public:
    TSmtpBridge() {
        plat::PrepareProcess();
        // The session's failed row, as the main window hears of it (on this
        // thread, while the client waits for a reply).
        Main = plat::CreateWindow(
            [this](plat::Window, uint32_t message, plat::WParam, plat::LParam lParam) {
                if (message == kMsgSessionFailed && lParam != 0)
                    FailedWords = reinterpret_cast<const char*>(lParam);
                if (message == kMsgSessionStatus && lParam != 0)
                    Statuses.emplace_back(reinterpret_cast<const char*>(lParam));
                return plat::LResult{0};
            });
        MainWindow = Main;
        Client.WhileWaiting = plat::PumpPendingMessages;
        plat::SocketHandle accepted = plat::kInvalidSocket;
        Client.OpenPair(accepted);
        if (accepted == plat::kInvalidSocket) {
            ADD_FAILURE() << "no loopback connection";
            return;
        }
        auto body = [this, accepted]() {
            const plat::Window control =
                plat::CreateWindow([](plat::Window, uint32_t, plat::WParam, plat::LParam) {
                    return plat::LResult{0};
                });
            Control = control;
            auto* session = new TProbedSmtp();
            session->OnFinish = [this, control](TZSocket* sender, uint8_t reason) {
                FinishReason = reason;
                sender->Release();
                plat::PostMessage(control, plat::kMsgQuit, 0, 0);
            };
            session->StartOnSocket(accepted);
            SessionWindow = session->NotifyWindow();
            plat::RunMessageLoop();
            plat::DestroyWindow(control);
        };
        Thread = plat::Thread::Create(body, nullptr, false, false);
    }
    ~TSmtpBridge() {
        Client.Close();
        if (Thread != nullptr) {
            if (!Thread->WaitServicingSent(kWaitMs)) {
                const plat::Window control = Control.load();
                if (control != 0) plat::PostMessage(control, plat::kMsgQuit, 0, 0);
                if (!Thread->WaitServicingSent(kWaitMs)) {
                    std::fprintf(stderr, "session thread does not end\n");
                    std::abort();
                }
            }
            delete Thread;
        }
        MainWindow = 0;
        plat::DestroyWindow(Main);
    }
    // Sends the text and reads that many reply lines.
    std::vector<std::string> Exchange(const std::string& text, size_t replies) {
        std::vector<std::string> lines;
        if (!text.empty() && !Client.Send(text)) return lines;
        for (size_t i = 0; i < replies; ++i) {
            std::string line = Client.ReadUntil("\r\n");
            if (line.empty()) break;
            lines.push_back(line);
        }
        return lines;
    }
    // The code of each reply (the last line of a multi-line one).
    std::vector<std::string> Codes(const std::string& text, size_t replies) {
        std::vector<std::string> codes;
        for (size_t read = 0; read < replies;) {
            std::vector<std::string> lines = Exchange(read == 0 ? text : "", 1);
            if (lines.empty()) break;
            if (lines[0].size() > 3 && lines[0][3] == '-') continue;
            codes.push_back(lines[0].substr(0, 3));
            ++read;
        }
        return codes;
    }

    // The session's periodic time-out check, now.
    void CheckTimeoutNow() {
        const plat::Window window = SessionWindow.load();
        ASSERT_NE(window, 0u);
        plat::PostMessage(window, kMsgCheckTimeout, 0, 0);
    }
    bool WaitStarted() {
        return testutil::WaitUntil([this] { return SessionWindow.load() != 0; });
    }

    std::atomic<int> FinishReason{-1};
    std::atomic<plat::Window> SessionWindow{0};
    std::string FailedWords;
    // The row's status texts in turn.
    std::vector<std::string> Statuses;
    testutil::TLoopbackClient Client;

  private:
    plat::Window Main = 0;
    std::atomic<plat::Window> Control{0};
    plat::Thread* Thread = nullptr;
};

void UseGateway(const std::string& url, bool saveInSent = true,
                int32_t maxMessage = DefaultSettings().SMTPMaxMessage) {
    THttpServerSetting s = DefaultSettings();
    s.HttpServer = url;
    s.SMTPSaveInSent = saveInSent;
    s.SMTPMaxMessage = maxMessage;
    StoreSettings(s);
}

// The body of a recorded request, with its chunks joined.
std::string DecodedBody(const std::string& request) {
    const size_t headEnd = request.find("\r\n\r\n");
    std::string rest = request.substr(headEnd + 4);
    if (request.substr(0, headEnd).find("Transfer-Encoding: chunked") == std::string::npos)
        return rest;
    std::string body;
    size_t pos = 0;
    for (;;) {
        const size_t lineEnd = rest.find("\r\n", pos);
        if (lineEnd == std::string::npos) return body + "<broken>";
        const size_t size = std::strtoul(rest.c_str() + pos, nullptr, 16);
        if (size == 0) return body;
        body += rest.substr(lineEnd + 2, size);
        pos = lineEnd + 2 + size + 2;
    }
}

const std::string kMessage = "From: a@example.org\r\nSubject: t\r\n\r\n.dot line\r\nbody\r\n";
const std::string kStuffed = "From: a@example.org\r\nSubject: t\r\n\r\n..dot line\r\nbody\r\n.\r\n";
const std::string kEnvelope =
    "MAIL FROM:<a@example.org>\r\nRCPT TO:<b@example.org>\r\nRCPT TO:<c@example.org>\r\n\r\n";
const std::string kTransaction =
    "MAIL FROM:<a@example.org>\r\nRCPT TO:<b@example.org>\r\nRCPT TO:<c@example.org>\r\n"
    "DATA\r\n";

const std::string kPost = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";

const std::string kUnauthorized =
    HttpResponse(401, "no", "WWW-Authenticate: Basic realm=\"r\"\r\n");

// ---------------------------------------------------------------------------
// The dialogue's replies: a table of command sequences
// ---------------------------------------------------------------------------

struct TDialogueCase {
    const char* Name;
    // How the peer answers the requests in turn (the log-in, the post).
    std::vector<std::string> Answers;
    std::string Input;  // after the greeting
    std::vector<std::string> Codes;
    // Text that the last reply contains.
    std::string LastReplyHas;
};

class SmtpDialogueTest : public ::testing::TestWithParam<TDialogueCase> {};

TEST_P(SmtpDialogueTest, RepliesInOrder) {
    testutil::TWatchdog watchdog;
    const TDialogueCase& c = GetParam();
    testutil::THttpPeer peer(testutil::THttpPeer::TDriver::OwnThread);
    UseGateway(peer.Url("/gw"));
    for (const std::string& answer : c.Answers) peer.Add(answer);
    TSmtpBridge bridge;
    ASSERT_EQ(bridge.Exchange("", 1),
              std::vector<std::string>{"220 Vazivod Ovida ESMTP Service Ready\r\n"});
    std::vector<std::string> codes;
    std::string last;
    bridge.Client.Send(c.Input);
    while (codes.size() < c.Codes.size()) {
        const std::string line = bridge.Client.ReadUntil("\r\n");
        if (line.empty()) break;
        if (line.size() > 3 && line[3] == '-') continue;
        codes.push_back(line.substr(0, 3));
        last = line;
    }
    EXPECT_EQ(codes, c.Codes);
    EXPECT_NE(last.find(c.LastReplyHas), std::string::npos) << last;
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, SmtpDialogueTest,
    ::testing::Values(
        TDialogueCase{"MailBeforeAuth",
                      {},
                      "EHLO x\r\nMAIL FROM:<a@b>\r\n",
                      {"250", "530"},
                      "Authentication required"},
        TDialogueCase{"LoginAccepted",
                      {GatewayAnswer("/send")},
                      std::string("EHLO x\r\n") + kAuthDemo,
                      {"250", "235"},
                      "Authentication successful"},
        // Each 401 is answered again with the credentials until the retries
        // are used up; the last one stands.
        TDialogueCase{"LoginRefused",
                      std::vector<std::string>(THttpAuth::kMaxAuthRetries + 1, kUnauthorized),
                      std::string("EHLO x\r\n") + kAuthDemo,
                      {"250", "535"},
                      "535"},
        TDialogueCase{"NoSendGateway",
                      {GatewayAnswer("")},
                      std::string("EHLO x\r\n") + kAuthDemo + "MAIL FROM:<a@example.org>\r\n",
                      {"250", "235", "554"},
                      "hm:sendmsg"},
        TDialogueCase{"Posted",
                      {GatewayAnswer("/send"), kPost},
                      std::string("EHLO x\r\n") + kAuthDemo + kTransaction + kStuffed,
                      {"250", "235", "250", "250", "250", "354", "250"},
                      "accepted"},
        TDialogueCase{
            "PostRefused",
            {GatewayAnswer("/send"), "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"},
            std::string("EHLO x\r\n") + kAuthDemo + kTransaction + kStuffed,
            {"250", "235", "250", "250", "250", "354", "554"},
            "HTTP 403 Forbidden"}),
    [](const ::testing::TestParamInfo<TDialogueCase>& info) { return info.param.Name; });

// ---------------------------------------------------------------------------
// A failed log-in: the reply and the row name the cause, as on the POP3 side
// ---------------------------------------------------------------------------

struct TLoginFailCase {
    const char* Name;
    std::vector<std::string> Answers;  // none: the service's port is closed
    std::string Reply;                 // the whole reply line
    TLoginFault Fault;                 // whose words the row shows
};

class SmtpLoginFailureTest : public ::testing::TestWithParam<TLoginFailCase> {};

TEST_P(SmtpLoginFailureTest, ReplyAndRowNameTheCause) {
    testutil::TWatchdog watchdog;
    const TLoginFailCase& c = GetParam();
    testutil::THttpPeer peer(testutil::THttpPeer::TDriver::OwnThread);
    std::string url = peer.Url("/gw");
    if (c.Answers.empty()) {
        // A port nobody listens on: bound, then let go.
        const plat::SocketHandle gone = plat::OpenTcpSocket();
        ASSERT_NE(gone, plat::kInvalidSocket);
        ASSERT_TRUE(plat::BindSocket(gone, plat::ParseIPv4("127.0.0.1"), 0));
        url = "http://127.0.0.1:" + std::to_string(plat::LocalPort(gone)) + "/gw";
        plat::CloseSocketHandle(gone);
    }
    UseGateway(url);
    for (const std::string& answer : c.Answers) peer.Add(answer);
    TSmtpBridge bridge;
    ASSERT_TRUE(bridge.Client.Send(std::string("EHLO x\r\n") + kAuthDemo));
    // The greeting and EHLO's lines, then the answer to AUTH.
    std::string reply;
    for (int line = 0; line < 16 && reply.empty(); ++line) {
        const std::string got = bridge.Client.ReadUntil("\r\n");
        if (got.empty()) break;
        if (got.compare(0, 3, "220") != 0 && got.compare(0, 3, "250") != 0) reply = got;
    }
    EXPECT_EQ(reply, c.Reply + "\r\n");
    EXPECT_EQ(bridge.FailedWords, LoginFailureText(c.Fault, "demo").Words);
    // Still a session: the client may try again.
    EXPECT_EQ(bridge.Codes("NOOP\r\n", 1), std::vector<std::string>{"250"});
}

INSTANTIATE_TEST_SUITE_P(
    Causes, SmtpLoginFailureTest,
    ::testing::Values(
        TLoginFailCase{"PasswordRefused",
                       std::vector<std::string>(THttpAuth::kMaxAuthRetries + 1, kUnauthorized),
                       "535 User log in failed (maybe user demo not exists or password incorrect)",
                       TLoginFailure::BadCredentials},
        TLoginFailCase{"ServerError",
                       {"HTTP/1.1 503 Busy\r\nContent-Length: 0\r\n\r\n"},
                       "454 Mail server error at the log-in (HTTP 503)",
                       TLoginFault(TLoginFailure::ServerError, "", 503)},
        TLoginFailCase{"Refused",
                       {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"},
                       "454 Mail server refused the log-in (HTTP 404)",
                       TLoginFault(TLoginFailure::StepRefused, "", 404)},
        TLoginFailCase{"ProxyCredentials",
                       {"HTTP/1.1 407 Proxy\r\nContent-Length: 0\r\n\r\n"},
                       "454 Proxy authentication failed",
                       TLoginFailure::ProxyRefused},
        TLoginFailCase{"ClosedPort",
                       {},
                       "454 Mail server connection failed: connection refused",
                       TLoginFault(TLoginFailure::ConnectionRefused, "", 0, "127.0.0.1")}),
    [](const ::testing::TestParamInfo<TLoginFailCase>& info) { return info.param.Name; });

// ---------------------------------------------------------------------------
// The post on the wire
// ---------------------------------------------------------------------------

struct TPostCase {
    const char* Name;
    std::string LoginVersion;  // of the log-in answer
    bool Chunked;              // the post is expected in chunks
};

class SmtpPostTest : public ::testing::TestWithParam<TPostCase> {};

TEST_P(SmtpPostTest, RequestLineHeadersAndBodyExact) {
    testutil::TWatchdog watchdog;
    testutil::THttpPeer peer(testutil::THttpPeer::TDriver::OwnThread);
    UseGateway(peer.Url("/gw"));
    peer.Add(GatewayAnswer(peer.Url("/send"), GetParam().LoginVersion));
    peer.Add(kPost);
    TSmtpBridge bridge;
    EXPECT_EQ(bridge.Codes(std::string("EHLO x\r\n") + kAuthDemo + kTransaction + kStuffed, 8),
              (std::vector<std::string>{"220", "250", "235", "250", "250", "250", "354", "250"}));
    ASSERT_TRUE(peer.WaitRequests(2));
    const std::string post = peer.Requests()[1];
    const std::string head = post.substr(0, post.find("\r\n\r\n") + 2);
    EXPECT_EQ(head.substr(0, head.find("\r\n")), "POST /send HTTP/1.1");
    EXPECT_NE(head.find("\r\nContent-Type: message/rfc821\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nSAVEINSENT: t\r\n"), std::string::npos) << head;
    if (GetParam().Chunked) {
        EXPECT_NE(head.find("\r\nTransfer-Encoding: chunked\r\n"), std::string::npos) << head;
        EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
    } else {
        EXPECT_NE(head.find("\r\nContent-Length: " +
                            std::to_string(kEnvelope.size() + kMessage.size()) + "\r\n"),
                  std::string::npos)
            << head;
        EXPECT_EQ(head.find("Transfer-Encoding"), std::string::npos) << head;
    }
    EXPECT_EQ(DecodedBody(post), kEnvelope + kMessage);
}

INSTANTIATE_TEST_SUITE_P(Versions, SmtpPostTest,
                         ::testing::Values(TPostCase{"Http11Chunked", "1.1", true},
                                           TPostCase{"Http10WithLength", "1.0", false}),
                         [](const ::testing::TestParamInfo<TPostCase>& info) {
                             return info.param.Name;
                         });

// A service that wants the length: 411 to the chunked post is the 554's
// status, and the next message goes with its Content-Length.
TEST(SmtpPost, LengthRequiredTurnsChunksOffForTheSession) {
    testutil::TWatchdog watchdog;
    testutil::THttpPeer peer(testutil::THttpPeer::TDriver::OwnThread);
    UseGateway(peer.Url("/gw"));
    peer.Add(GatewayAnswer(peer.Url("/send")));
    peer.Add("HTTP/1.1 411 Length Required\r\nContent-Length: 0\r\n\r\n");
    peer.Add(kPost);
    TSmtpBridge bridge;
    EXPECT_EQ(bridge.Codes(std::string("EHLO x\r\n") + kAuthDemo + kTransaction + kStuffed, 8),
              (std::vector<std::string>{"220", "250", "235", "250", "250", "250", "354", "554"}));
    EXPECT_EQ(bridge.Codes(kTransaction + kStuffed, 4),
              (std::vector<std::string>{"250", "250", "250", "354"}));
    EXPECT_EQ(bridge.Codes("", 1), std::vector<std::string>{"250"});
    ASSERT_TRUE(peer.WaitRequests(3));
    const std::vector<std::string> requests = peer.Requests();
    EXPECT_NE(requests[1].find("Transfer-Encoding: chunked"), std::string::npos);
    EXPECT_NE(requests[2].find("\r\nContent-Length: "), std::string::npos);
    EXPECT_EQ(DecodedBody(requests[2]), kEnvelope + kMessage);
}

// The row follows the session: logging in, logged in (and so it stays while
// the client has nothing to send), sending, sent.
TEST(SmtpStatus, RowFollowsTheSession) {
    testutil::TWatchdog watchdog;
    testutil::THttpPeer peer(testutil::THttpPeer::TDriver::OwnThread);
    UseGateway(peer.Url("/gw"));
    peer.Add(GatewayAnswer(peer.Url("/send")));
    peer.Add(kPost);
    TSmtpBridge bridge;
    EXPECT_EQ(bridge.Codes(std::string("EHLO x\r\n") + kAuthDemo, 3),
              (std::vector<std::string>{"220", "250", "235"}));
    EXPECT_EQ(bridge.Statuses,
              (std::vector<std::string>{httpmail::kStatusLoggingIn, smtptext::kStatusLoggedIn}));
    EXPECT_EQ(bridge.Codes(kTransaction + kStuffed, 5),
              (std::vector<std::string>{"250", "250", "250", "354", "250"}));
    EXPECT_EQ(bridge.Statuses,
              (std::vector<std::string>{httpmail::kStatusLoggingIn, smtptext::kStatusLoggedIn,
                                        smtptext::kStatusSending, smtptext::kStatusSent}));
}

// ---------------------------------------------------------------------------
// Digest: the nonce is renewed before each post
// ---------------------------------------------------------------------------

std::string DigestChallenge(const std::string& nonce, bool stale) {
    return HttpResponse(401, "no",
                        "WWW-Authenticate: Digest realm=\"r\", nonce=\"" + nonce +
                            "\", qop=\"auth\", opaque=\"o\"" + (stale ? ", stale=true" : "") +
                            "\r\n");
}

// What the log-in's PROPFIND repeated before the post meets.
struct TRenewCase {
    const char* Name;
    std::string LoginVersion;          // 1.0: the message is gathered, then posted
    std::vector<std::string> Answers;  // to the PROPFIND before the post, and on
    std::string Reply;                 // to the end line: its code and a text in it
    std::string ReplyHas;
    bool Posted;
};

class SmtpDigestPostTest : public ::testing::TestWithParam<TRenewCase> {};

// The post goes once, with the answer to the nonce the service handed out
// last: a stale nonce meets the PROPFIND, which the client answers itself.
TEST_P(SmtpDigestPostTest, NonceRenewedBeforeThePost) {
    testutil::TWatchdog watchdog;
    const TRenewCase& c = GetParam();
    testutil::THttpPeer peer(testutil::THttpPeer::TDriver::OwnThread);
    UseGateway(peer.Url("/gw"));
    peer.Add(DigestChallenge("n1", false));
    peer.Add(GatewayAnswer(peer.Url("/send"), c.LoginVersion));
    for (const std::string& answer : c.Answers) peer.Add(answer);
    TSmtpBridge bridge;
    const std::vector<std::string> codes =
        bridge.Codes(std::string("EHLO x\r\n") + kAuthDemo + kTransaction + kStuffed, 7);
    EXPECT_EQ(codes, (std::vector<std::string>{"220", "250", "235", "250", "250", "250", "354"}));
    const std::vector<std::string> last = bridge.Exchange("", 1);
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].substr(0, 3), c.Reply);
    EXPECT_NE(last[0].find(c.ReplyHas), std::string::npos) << last[0];
    const size_t expected = 2 + c.Answers.size();
    ASSERT_TRUE(peer.WaitRequests(expected));
    const std::vector<std::string> requests = peer.Requests();
    ASSERT_EQ(requests.size(), expected);
    EXPECT_EQ(requests[2].substr(0, 9), "PROPFIND ") << requests[2];
    EXPECT_NE(requests[2].find("nonce=\"n1\""), std::string::npos) << requests[2];
    const std::string& post = requests.back();
    if (!c.Posted) {
        EXPECT_EQ(post.substr(0, 5), "PROPF") << post;
        return;
    }
    EXPECT_EQ(post.substr(0, post.find("\r\n")), "POST /send HTTP/1.1");
    EXPECT_NE(post.find("nonce=\"n2\""), std::string::npos) << post;
    EXPECT_EQ(DecodedBody(post), kEnvelope + kMessage);
}

INSTANTIATE_TEST_SUITE_P(
    Renewal, SmtpDigestPostTest,
    ::testing::Values(TRenewCase{"StaleNonce",
                                 "1.1",
                                 {DigestChallenge("n2", true), GatewayAnswer("/send"), kPost},
                                 "250",
                                 "accepted",
                                 true},
                      TRenewCase{
                          "GatheredStaleNonce",
                          "1.0",
                          {DigestChallenge("n2", true), GatewayAnswer("/send", "1.0"), kPost},
                          "250",
                          "accepted",
                          true},
                      // The service fails the log-in now: nothing is posted, and the reply
                      // says why.
                      TRenewCase{"LoginFailsNow",
                                 "1.1",
                                 {"HTTP/1.1 503 Busy\r\nContent-Length: 0\r\n\r\n"},
                                 "554",
                                 "HTTP 503",
                                 false},
                      TRenewCase{"GatheredLoginFailsNow",
                                 "1.0",
                                 {"HTTP/1.0 503 Busy\r\nContent-Length: 0\r\n\r\n"},
                                 "554",
                                 "HTTP 503",
                                 false}),
    [](const ::testing::TestParamInfo<TRenewCase>& info) { return info.param.Name; });

// ---------------------------------------------------------------------------
// Back-pressure, a client gone during DATA
// ---------------------------------------------------------------------------

// A send gateway that takes connections and never reads: the session stops
// reading its client while the post's backlog is full, so the client cannot
// hand over more than the system's buffers and that backlog hold.
TEST(SmtpBackPressure, ServiceThatTakesNothingHoldsTheClient) {
    testutil::TWatchdog watchdog;
    const plat::SocketHandle deaf = plat::OpenTcpSocket();
    ASSERT_NE(deaf, plat::kInvalidSocket);
    plat::SetReceiveBufferSize(deaf, 16 * 1024);
    ASSERT_TRUE(plat::BindSocket(deaf, plat::ParseIPv4("127.0.0.1"), 0) &&
                plat::ListenSocket(deaf, 4));
    const std::string sendUrl =
        "http://127.0.0.1:" + std::to_string(plat::LocalPort(deaf)) + "/send";
    testutil::THttpPeer peer(testutil::THttpPeer::TDriver::OwnThread);
    // Far above what is sent, so that nothing stops the data but the hold.
    constexpr uint64_t kTotal = 64ull << 20;
    UseGateway(peer.Url("/gw"), true, static_cast<int32_t>(2 * kTotal));
    peer.Add(GatewayAnswer(sendUrl));
    {
        TSmtpBridge bridge;
        EXPECT_EQ(bridge.Codes(std::string("EHLO x\r\n") + kAuthDemo + kTransaction, 7),
                  (std::vector<std::string>{"220", "250", "235", "250", "250", "250", "354"}));
        std::string block;
        for (int i = 0; i < 1024; ++i)
            block += "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ\r\n";
        bool refused = false;
        const uint64_t taken = bridge.Client.SendUntilRefused(block, kTotal, refused, 3000);
        EXPECT_FALSE(refused);
        // Loopback buffers on both connections hold a few megabytes at most.
        EXPECT_LT(taken, kTotal / 4) << "the session went on reading its client";
        EXPECT_EQ(bridge.FinishReason.load(), -1);
        // The service goes: the post fails, the session reads on and drops
        // the rest, and the end line gets the refusal.
        plat::CloseSocketHandle(deaf);
        ASSERT_TRUE(bridge.Client.Send("\r\n.\r\n"));
        const std::vector<std::string> reply = bridge.Exchange("", 1);
        ASSERT_EQ(reply.size(), 1u);
        EXPECT_EQ(reply[0].substr(0, 4), "554 ") << reply[0];
        EXPECT_NE(reply[0].find("could not be reached"), std::string::npos) << reply[0];
        EXPECT_EQ(bridge.Codes("NOOP\r\n", 1), std::vector<std::string>{"250"});
    }
}

// The client goes half-way through DATA: the post has begun on the
// log-in's connection, and the session closes that connection without the
// last chunk, so the service takes no request from it.
TEST(SmtpDrop, ClientGoneDuringDataLeavesThePostUnfinished) {
    testutil::TWatchdog watchdog;
    testutil::THttpPeer peer(testutil::THttpPeer::TDriver::OwnThread);
    UseGateway(peer.Url("/gw"));
    peer.Add(GatewayAnswer(peer.Url("/send")));
    peer.Add(kPost);
    TSmtpBridge bridge;
    EXPECT_EQ(bridge.Codes(std::string("EHLO x\r\n") + kAuthDemo + kTransaction, 7),
              (std::vector<std::string>{"220", "250", "235", "250", "250", "250", "354"}));
    ASSERT_TRUE(bridge.Client.Send(std::string(64 * 1024, 'x') + "\r\nhalf a message\r\n"));
    bridge.Client.Close();
    EXPECT_TRUE(testutil::WaitUntil([&] {
        plat::PumpPendingMessages();
        return bridge.FinishReason.load() != -1 && peer.ClosedByClient() == 1;
    })) << "the post's connection stayed open";
    EXPECT_EQ(peer.Accepted(), 1);
    EXPECT_EQ(peer.Requests().size(), 1u);
}

// ---------------------------------------------------------------------------
// Time-outs on the test clock
// ---------------------------------------------------------------------------

constexpr uint32_t kLineLimitMs = kMaxSmtpLineSeconds * 1000u;

// A command line must end within its limit from its first octet.
TEST(SmtpTimeout, UnfinishedCommandLineClosesTheSession) {
    testutil::TWatchdog watchdog;
    testutil::TTestClock clock;
    testutil::THttpPeer peer(testutil::THttpPeer::TDriver::OwnThread);
    UseGateway(peer.Url("/gw"));
    TSmtpBridge bridge;
    ASSERT_EQ(bridge.Codes("EHLO x\r\nNO", 2), (std::vector<std::string>{"220", "250"}));
    ASSERT_TRUE(bridge.WaitStarted());
    clock.Advance(kLineLimitMs - 1);
    bridge.CheckTimeoutNow();
    ASSERT_TRUE(bridge.Client.Send("OP\r\nRS"));
    EXPECT_EQ(bridge.Codes("", 1), std::vector<std::string>{"250"});
    EXPECT_EQ(bridge.FinishReason.load(), -1);
    // "RS" started the clock again: its limit, then the check.
    clock.Advance(kLineLimitMs);
    bridge.CheckTimeoutNow();
    std::string rest;
    EXPECT_TRUE(bridge.Client.ReadUntilClosed(rest)) << "the session did not close";
    EXPECT_EQ(rest, "");
    EXPECT_TRUE(testutil::WaitUntil([&] {
        plat::PumpPendingMessages();
        return bridge.FinishReason.load() != -1;
    }));
    EXPECT_EQ(bridge.FinishReason.load(), kReasonTimeout);
}

// Past the service's time limit: the line the silence brings. The silence
// counts from the request's last event, which a loaded machine may hand the
// session after the caller's first check: then more silence, a few rounds at
// most, until the reply comes.
bool ReplyAfterSilence(testutil::TTestClock& clock, TSmtpBridge& bridge, std::string& reply) {
    for (int round = 0; round < 4; ++round) {
        clock.Advance(31 * 1000);
        bridge.CheckTimeoutNow();
        if (bridge.Client.ReadLine(reply, round < 3 ? 3000 : kWaitMs)) return true;
    }
    return false;
}

// A service silent after the post's end: past the HTTP client's stall
// limit the reply to the end line is 554, and the session goes on.
TEST(SmtpTimeout, SilentServiceAfterThePostGets554) {
    testutil::TWatchdog watchdog;
    testutil::TTestClock clock;
    testutil::THttpPeer peer(testutil::THttpPeer::TDriver::OwnThread);
    UseGateway(peer.Url("/gw"));
    peer.Add(GatewayAnswer(peer.Url("/send")));  // the post gets no answer
    TSmtpBridge bridge;
    EXPECT_EQ(bridge.Codes(std::string("EHLO x\r\n") + kAuthDemo + kTransaction + kStuffed, 7),
              (std::vector<std::string>{"220", "250", "235", "250", "250", "250", "354"}));
    // The session reports its status to this thread's window meanwhile.
    ASSERT_TRUE(testutil::WaitUntil([&] {
        plat::PumpPendingMessages();
        return peer.Requests().size() >= 2;
    })) << "the post did not go whole";
    ASSERT_TRUE(bridge.WaitStarted());
    // Not yet: the reply waits for the service.
    clock.Advance(30 * 1000);
    bridge.CheckTimeoutNow();
    ASSERT_TRUE(bridge.Client.Send("NOOP\r\n"));
    std::string reply;
    ASSERT_TRUE(ReplyAfterSilence(clock, bridge, reply));
    EXPECT_EQ(reply.substr(0, 4), "554 ") << reply;
    EXPECT_NE(reply.find("could not be reached"), std::string::npos) << reply;
    // The NOOP that waited behind it is answered now.
    EXPECT_EQ(bridge.Codes("", 1), std::vector<std::string>{"250"});
    EXPECT_EQ(bridge.FinishReason.load(), -1);
}

// The log-in repeated before a post meets a silent service: past the stall
// limit the end line gets 554, whether the message was to stream (its data
// held meanwhile) or was gathered (its end line already in).
class SmtpRefreshTimeoutTest : public ::testing::TestWithParam<const char*> {};

TEST_P(SmtpRefreshTimeoutTest, SilentServiceAtTheRefreshGets554) {
    testutil::TWatchdog watchdog;
    testutil::TTestClock clock;
    testutil::THttpPeer peer(testutil::THttpPeer::TDriver::OwnThread);
    UseGateway(peer.Url("/gw"));
    peer.Add(DigestChallenge("n1", false));
    peer.Add(GatewayAnswer(peer.Url("/send"), GetParam()));  // then silence
    TSmtpBridge bridge;
    EXPECT_EQ(bridge.Codes(std::string("EHLO x\r\n") + kAuthDemo + kTransaction + kStuffed, 7),
              (std::vector<std::string>{"220", "250", "235", "250", "250", "250", "354"}));
    ASSERT_TRUE(testutil::WaitUntil([&] {
        plat::PumpPendingMessages();
        return peer.Requests().size() >= 3;
    }));
    ASSERT_TRUE(bridge.WaitStarted());
    // Half the limit first: the request's own events (which may come late
    // on a loaded machine) are in before the silence that counts.
    clock.Advance(30 * 1000);
    bridge.CheckTimeoutNow();
    ASSERT_TRUE(bridge.Client.Send("NOOP\r\n"));
    std::string reply;
    ASSERT_TRUE(ReplyAfterSilence(clock, bridge, reply));
    EXPECT_EQ(reply.substr(0, 4), "554 ") << reply;
    EXPECT_NE(reply.find("could not be reached"), std::string::npos) << reply;
    // The NOOP after the end line is answered after the refusal.
    EXPECT_EQ(bridge.Codes("", 1), std::vector<std::string>{"250"});
    const std::vector<std::string> requests = peer.Requests();
    EXPECT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests.back().substr(0, 9), "PROPFIND ");
}

INSTANTIATE_TEST_SUITE_P(Versions, SmtpRefreshTimeoutTest, ::testing::Values("1.1", "1.0"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param[2] == '1' ? "Streamed" : "Gathered");
                         });

}  // namespace
