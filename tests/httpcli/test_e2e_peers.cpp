// The HTTP client against real servers: Apache 2 with Basic and Digest
// (qop auth) WebDAV folders, a chunked CGI and a redirect, and squid as the
// proxy. The peers are started from tests/peers on free loopback ports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "httpCli/HttpCli.h"
#include "tests/common/Wait.h"

namespace {

namespace fs = std::filesystem;
using testutil::PumpUntil;

const std::string kPropfindBody =
    "<?xml version=\"1.0\"?>\r\n<D:propfind xmlns:D=\"DAV:\">\r\n  <D:prop>\r\n    "
    "<D:displayname/>\r\n  </D:prop>\r\n</D:propfind>";

// Runs "<script> start <dir> auto" and returns the port it printed (0 on failure).
uint16_t StartPeer(const std::string& script, const fs::path& dir) {
    const fs::path portFile = dir.string() + ".port";
    const std::string command =
        "sh " + script + " start " + dir.string() + " auto > " + portFile.string();
    if (std::system(command.c_str()) != 0) return 0;
    std::ifstream in(portFile);
    int port = 0;
    in >> port;
    return static_cast<uint16_t>(port);
}

void StopPeer(const std::string& script, const fs::path& dir) {
    const std::string command = "sh " + script + " stop " + dir.string() + " > /dev/null 2>&1";
    (void)std::system(command.c_str());
}

class RealPeers : public testing::Test {
  public:
    static void SetUpTestSuite() {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                 "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
            unsetenv(name);
        }
        std::random_device random;
        scratch_ = fs::temp_directory_path() / ("httpcli-e2e-" + std::to_string(random()));
        fs::create_directories(scratch_);
        fs::permissions(scratch_, fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
        apachePort_ = StartPeer(PEERS_DIR "/apache.sh", scratch_ / "apache");
        squidPort_ = StartPeer(PEERS_DIR "/squid.sh", scratch_ / "squid");
    }
    static void TearDownTestSuite() {
        StopPeer(PEERS_DIR "/squid.sh", scratch_ / "squid");
        StopPeer(PEERS_DIR "/apache.sh", scratch_ / "apache");
        std::error_code ignored;
        fs::remove_all(scratch_, ignored);
    }
    void SetUp() override {
        ASSERT_NE(apachePort_, 0) << "Apache did not start";
        ASSERT_NE(squidPort_, 0) << "squid did not start";
        client.OnFinish = [this](TZSocket*, uint8_t reason) {
            if (client.LastReport == THttpReport::Completed) ++completed;
            if (client.IsFinalFailure()) ++failed;
            reasons.push_back(reason);
        };
        client.OnHeaders = [this](THTTPClient* c) { heads.push_back(c->StatusCode); };
        client.OnData = [this](THTTPClient*, const std::string& piece) { data += piece; };
    }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(apachePort_) + path;
    }
    // One exchange, to its end; the heads seen during it.
    std::vector<int32_t> Run(uint8_t method, const std::string& url, const std::string& body = "") {
        heads.clear();
        data.clear();
        const int before = completed + failed;
        client.SendRequest(method, url, body);
        EXPECT_TRUE(PumpUntil([&] { return completed + failed > before; }, 20000)) << url;
        return heads;
    }
    void UseProxy() {
        client.RequestHeaders.ProxyServer = "127.0.0.1";
        client.RequestHeaders.ProxyPort = squidPort_;
    }

    static inline fs::path scratch_;
    static inline uint16_t apachePort_ = 0;
    static inline uint16_t squidPort_ = 0;
    THTTPClient client;
    int completed = 0;
    int failed = 0;
    std::vector<uint8_t> reasons;
    std::vector<int32_t> heads;
    std::string data;
};

bool IsPropfindAnswer(int32_t status) {
    return status == 207 || status == 200;
}

void LogInThenAskAgain(RealPeers& t, THTTPClient& client, const std::string& folder) {
    client.SetUserName("alice");
    client.SetPassword("secret pw");
    std::vector<int32_t> heads = t.Run(kMethodPropfind, t.Url(folder), kPropfindBody);
    ASSERT_EQ(heads.size(), 2u);
    EXPECT_EQ(heads[0], 401);  // one challenge, answered once
    EXPECT_TRUE(IsPropfindAnswer(heads[1])) << heads[1];
    EXPECT_TRUE(IsPropfindAnswer(client.StatusCode));
    EXPECT_NE(client.Body.Text.find("multistatus"), std::string::npos);
    EXPECT_EQ(t.data, client.Body.Text);  // the challenge's body never reached OnData
    // The same host again: answered without a new challenge.
    heads = t.Run(kMethodPropfind, t.Url(folder + "inbox/"), kPropfindBody);
    EXPECT_EQ(heads.size(), 1u);
    EXPECT_TRUE(IsPropfindAnswer(client.StatusCode)) << client.StatusCode;
    heads = t.Run(kMethodGet, t.Url(folder + "inbox/msg1.eml"));
    EXPECT_EQ(heads.size(), 1u);
    EXPECT_EQ(client.StatusCode, 200);
    EXPECT_NE(client.Body.Text.find("Subject: message 1"), std::string::npos);
}

TEST_F(RealPeers, DigestPropfindAfterOneChallengeThenNoMore) {
    LogInThenAskAgain(*this, client, "/digest/");
    EXPECT_EQ(client.Auth.NonceCount, 3);  // one retry and two answers given at once
    EXPECT_EQ(failed, 0);
}

TEST_F(RealPeers, BasicPropfindAfterOneChallengeThenNoMore) {
    LogInThenAskAgain(*this, client, "/basic/");
    EXPECT_EQ(failed, 0);
}

TEST_F(RealPeers, WrongPasswordEndsWith401) {
    client.SetUserName("alice");
    client.SetPassword("wrong");
    const std::vector<int32_t> heads = Run(kMethodPropfind, Url("/digest/"), kPropfindBody);
    EXPECT_EQ(heads.size(), 5u);  // four retries
    EXPECT_EQ(client.StatusCode, 401);
}

TEST_F(RealPeers, ChunkedCgiAndRedirect) {
    Run(kMethodGet, Url("/cgi-bin/chunked.cgi"));
    EXPECT_EQ(client.StatusCode, 200);
    EXPECT_TRUE(client.Chunked);
    EXPECT_EQ(client.Body.Text, "line 1\nline 2\nline 3\nline 4\nline 5\n");
    EXPECT_EQ(data, client.Body.Text);
    const std::vector<int32_t> heads = Run(kMethodGet, Url("/redirect/hello.txt"));
    EXPECT_EQ(heads, (std::vector<int32_t>{302, 200}));
    EXPECT_EQ(client.Body.Text, "Hello, world\n");
    EXPECT_EQ(data, "Hello, world\n");
}

TEST_F(RealPeers, MoveIntoTheDeletedFolder) {
    client.SetUserName("alice");
    client.SetPassword("secret pw");
    Run(kMethodMove, Url("/digest/inbox/msg2.eml"), "Destination: /digest/deleted/msg2.eml");
    // Recorded for the report: what Apache answers to the path-only
    // Destination that the session sends.
    std::cout << "MOVE with a path Destination: " << client.StatusText << "\n";
    EXPECT_GT(client.StatusCode, 0);
    EXPECT_NE(client.StatusCode, 401);
    // With an absolute Destination the same MOVE is carried out.
    Run(kMethodMove, Url("/digest/inbox/msg1.eml"),
        "Destination: " + Url("/digest/deleted/msg1.eml"));
    EXPECT_TRUE(client.StatusCode == 201 || client.StatusCode == 204) << client.StatusText;
    Run(kMethodPropfind, Url("/digest/deleted/msg1.eml"), kPropfindBody);
    EXPECT_TRUE(IsPropfindAnswer(client.StatusCode)) << client.StatusText;
}

TEST_F(RealPeers, PropfindAndGetThroughSquid) {
    UseProxy();
    client.SetUserName("alice");
    client.SetPassword("secret pw");
    std::vector<int32_t> heads = Run(kMethodPropfind, Url("/basic/"), kPropfindBody);
    EXPECT_TRUE(IsPropfindAnswer(client.StatusCode)) << client.StatusText;
    EXPECT_NE(client.Body.Text.find("multistatus"), std::string::npos);
    heads = Run(kMethodGet, Url("/plain/hello.txt"));
    EXPECT_EQ(client.StatusCode, 200);
    EXPECT_EQ(client.Body.Text, "Hello, world\n");
    EXPECT_EQ(client.Handle, plat::kInvalidSocket);
    heads = Run(kMethodPropfind, Url("/digest/"), kPropfindBody);
    std::cout << "Digest PROPFIND through squid: " << client.StatusText << "\n";
    EXPECT_TRUE(IsPropfindAnswer(client.StatusCode)) << client.StatusText;
    EXPECT_EQ(failed, 0);
}

}  // namespace
