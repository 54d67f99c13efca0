// The HTTP client over TLS against a scripted TLS server in the test (an
// OpenSSL server on a thread of its own, on 127.0.0.1, with a certificate of
// the test CA from tests/peers/make_certs.sh): how a body without length
// ends, with and without TLS's close_notify, and redirects out of TLS.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include "HttpMisc/Base64.h"
#include "httpCli/HttpCli.h"
#include "tests/common/HttpPeer.h"
#include "tests/common/LogCapture.h"
#include "tests/common/Wait.h"
#include "tests/httpcli/client_recorder.h"

namespace {

namespace fs = std::filesystem;
using httptest::TRecorder;
using testutil::PumpUntil;
using testutil::Serving;

// How the scripted server ends a connection after its reply.
enum class TTlsEnd { CloseNotify, BareClose };

struct TTlsReply {
    std::string Bytes;
    TTlsEnd End = TTlsEnd::CloseNotify;
};

// One connection at a time: the TLS handshake, one request head read, the
// next reply written, then close_notify (or none) and the TCP close.
class TTlsScriptPeer {
  public:
    TTlsScriptPeer(const std::string& certFile, const std::string& keyFile) {
        Ctx = SSL_CTX_new(TLS_server_method());
        if (Ctx == nullptr || SSL_CTX_use_certificate_chain_file(Ctx, certFile.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(Ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
            return;
        Listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        if (bind(Listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            listen(Listener, 4) != 0 ||
            getsockname(Listener, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
            return;
        Port_ = ntohs(addr.sin_port);
        Thread = std::thread([this] { Run(); });
    }
    ~TTlsScriptPeer() {
        Stopping = true;
        if (Thread.joinable()) Thread.join();
        if (Listener >= 0) close(Listener);
        if (Ctx != nullptr) SSL_CTX_free(Ctx);
    }
    uint16_t Port() const { return Port_; }
    void Add(TTlsReply reply) {
        std::lock_guard<std::mutex> lock(Mutex);
        Replies.push_back(std::move(reply));
    }
    std::vector<std::string> Requests() const {
        std::lock_guard<std::mutex> lock(Mutex);
        return Requests_;
    }

  private:
    void Run() {
        while (!Stopping) {
            pollfd p{Listener, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            const int fd = accept(Listener, nullptr, nullptr);
            if (fd < 0) continue;
            // Nothing here waits for long: a client that stops answering
            // ends the connection.
            timeval limit{5, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
            Serve(fd);
            close(fd);
        }
    }
    void Serve(int fd) {
        SSL* ssl = SSL_new(Ctx);
        SSL_set_fd(ssl, fd);
        std::string request;
        char buf[4096];
        bool ok = SSL_accept(ssl) == 1;
        while (ok && request.find("\r\n\r\n") == std::string::npos) {
            const int got = SSL_read(ssl, buf, sizeof buf);
            if (got <= 0) ok = false;
            if (got > 0) request.append(buf, static_cast<size_t>(got));
        }
        TTlsReply reply;
        bool haveReply = false;
        if (ok) {
            std::lock_guard<std::mutex> lock(Mutex);
            Requests_.push_back(request);
            if (!Replies.empty()) {
                reply = std::move(Replies.front());
                Replies.pop_front();
                haveReply = true;
            }
        }
        for (size_t at = 0; haveReply && at < reply.Bytes.size();) {
            const int sent =
                SSL_write(ssl, reply.Bytes.data() + at,
                          static_cast<int>(std::min<size_t>(reply.Bytes.size() - at, 16384)));
            if (sent <= 0) break;
            at += static_cast<size_t>(sent);
        }
        if (haveReply && reply.End == TTlsEnd::CloseNotify) SSL_shutdown(ssl);
        // The TCP close either way; then whatever the client still sends is
        // read until it closes too, so that no reset can overtake the reply.
        shutdown(fd, SHUT_WR);
        while (recv(fd, buf, sizeof buf, 0) > 0) {
        }
        SSL_free(ssl);
        ERR_clear_error();
    }

    SSL_CTX* Ctx = nullptr;
    int Listener = -1;
    uint16_t Port_ = 0;
    std::thread Thread;
    std::atomic<bool> Stopping{false};
    mutable std::mutex Mutex;
    std::deque<TTlsReply> Replies;
    std::vector<std::string> Requests_;
};

// A body that no line structure helps with.
std::string Octets(size_t count) {
    std::mt19937 random(11);
    std::string bytes(count, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

class TlsScript : public testing::Test {
  public:
    static void SetUpTestSuite() {
        std::random_device random;
        certs_ = fs::temp_directory_path() / ("httpcli-tls-script-" + std::to_string(random()));
        const std::string command =
            "sh " + std::string(PEERS_DIR) + "/make_certs.sh " + certs_.string() + " > /dev/null";
        made_ = std::system(command.c_str()) == 0;
    }
    static void TearDownTestSuite() {
        std::error_code ignored;
        fs::remove_all(certs_, ignored);
    }
    void SetUp() override {
        ASSERT_TRUE(made_) << "no test certificates";
        server = std::make_unique<TTlsScriptPeer>((certs_ / "good.crt").string(),
                                                  (certs_ / "good.key").string());
        ASSERT_NE(server->Port(), 0) << "the TLS server did not start";
        client.TrustedCAFile = (certs_ / "ca.crt").string();
    }
    void TearDown() override {
        if (HasFailure())
            for (const std::string& line : log.Texts())
                std::fprintf(stderr, "log: %s\n", line.c_str());
    }
    std::string Url(const std::string& path) const {
        return "https://localhost:" + std::to_string(server->Port()) + path;
    }
    bool Ended() const {
        for (const auto& r : recorder.Reports)
            if (r.Kind == THttpReport::Completed || r.Kind == THttpReport::Failed) return true;
        return false;
    }
    void Get(const std::string& url) {
        client.Get(url);
        ASSERT_TRUE(PumpUntil([&] { return Ended(); }, 20000, Serving({&plain})));
        testutil::Settle(Serving({&plain}));
    }
    bool LoggedAtLevel3(const std::string& part) const {
        for (const testutil::TLogLine& line : log.Lines())
            if (line.Level == 3 && line.Text.find(part) != std::string::npos) return true;
        return false;
    }

    static inline fs::path certs_;
    static inline bool made_ = false;
    testutil::TLogCapture log;
    std::unique_ptr<TTlsScriptPeer> server;
    testutil::THttpPeer plain;
    THTTPClient client;
    TRecorder recorder{client};
};

const std::string kUntilClose = "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n";

// Only close_notify ends a body without length over TLS: a bare TCP close
// may come from anyone on the path and leaves the body incomplete.
TEST_F(TlsScript, BodyWithoutLengthEndedByABareCloseFails) {
    const std::string body = Octets(64041);
    server->Add({kUntilClose + body.substr(0, 32024), TTlsEnd::BareClose});
    Get(Url("/cut"));
    ASSERT_EQ(recorder.Reports.size(), 1u);
    EXPECT_EQ(recorder.Reports[0].Reason, kReasonNetworkError);
    EXPECT_EQ(recorder.Reports[0].Kind, THttpReport::Failed);
    EXPECT_FALSE(recorder.Completed());
    EXPECT_LE(recorder.Data().size(), 32024u);
    EXPECT_TRUE(LoggedAtLevel3("without TLS close_notify")) << "no line that says why";
}

TEST_F(TlsScript, BodyWithoutLengthEndedByCloseNotifyArrivesWhole) {
    const std::string body = Octets(64041);
    server->Add({kUntilClose + body, TTlsEnd::CloseNotify});
    Get(Url("/whole"));
    EXPECT_EQ(recorder.Count(kReasonCompleted), 1u);
    EXPECT_EQ(recorder.Reports.back().Kind, THttpReport::Completed);
    EXPECT_EQ(recorder.Data().size(), body.size());
    EXPECT_TRUE(recorder.Data() == body);
    EXPECT_TRUE(client.Body.Text == body);
    EXPECT_FALSE(log.ContainsPart("close_notify"));
}

// Redirects from https: to http they are refused, whether or not the
// exchange already carries credentials (the plain peer never hears a
// request); to https they are followed.
struct TRedirectCase {
    const char* Name;
    bool Challenge;  // the first answer asks for Basic credentials
    bool ToPlain;    // the redirect names the plain http peer
    bool UserInfo;   // ... with a user and password in its authority
};

class RedirectOutOfTls : public TlsScript, public testing::WithParamInterface<TRedirectCase> {};

TEST_P(RedirectOutOfTls, IsRefusedAndNothingGoesInTheClear) {
    const TRedirectCase& c = GetParam();
    const std::string password = "pw of alice";
    client.SetUserName("alice");
    client.SetPassword(password);
    const std::string closing = "Connection: close\r\nContent-Length: 0\r\n\r\n";
    if (c.Challenge)
        server->Add(
            {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"mail\"\r\n" + closing});
    const std::string plainUrl = plain.Url("/inbox/m1");
    const std::string target = !c.ToPlain   ? Url("/inbox/m1")
                               : c.UserInfo ? "http://alice:" + password + "@" + plainUrl.substr(7)
                                            : plainUrl;
    server->Add({"HTTP/1.1 302 Found\r\nLocation: " + target + "\r\n" + closing});
    server->Add({"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 4\r\n\r\nmail"});
    plain.Add("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nmail");
    Get(Url("/inbox/m1"));

    const std::vector<std::string> requests = server->Requests();
    if (c.Challenge) {
        ASSERT_GE(requests.size(), 2u);
        EXPECT_NE(requests[1].find("\r\nAuthorization: Basic "), std::string::npos);
    }
    if (!c.ToPlain) {
        EXPECT_EQ(recorder.Reports.back().Kind, THttpReport::Completed);
        EXPECT_EQ(recorder.Data(), "mail");
        EXPECT_EQ(requests.size(), c.Challenge ? 3u : 2u);
        return;
    }
    ASSERT_EQ(recorder.Reports.size(), 1u);
    EXPECT_EQ(recorder.Reports[0].Kind, THttpReport::Failed);
    EXPECT_EQ(recorder.Data(), "");
    EXPECT_EQ(plain.Accepted(), 0);
    EXPECT_TRUE(plain.Requests().empty());
    EXPECT_EQ(requests.size(), c.Challenge ? 2u : 1u);
    const std::string shown = c.UserInfo ? "http://...@" + plainUrl.substr(7) : target;
    EXPECT_TRUE(LoggedAtLevel3("redirect from https to " + shown + " refused"));
    const std::string encoded = TBase64::Encode("alice:" + password);
    for (const std::string& line : log.Texts()) {
        EXPECT_EQ(line.find(password), std::string::npos) << line;
        EXPECT_EQ(line.find(encoded), std::string::npos) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(
    TlsScript, RedirectOutOfTls,
    testing::Values(TRedirectCase{"ToHttpWithCredentials", true, true, false},
                    TRedirectCase{"ToHttpWithoutCredentials", false, true, false},
                    TRedirectCase{"ToHttpWithUserInfo", true, true, true},
                    TRedirectCase{"ToHttpsWithCredentials", true, false, false}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
