// The HTTP client against Apache's Digest as careful sites configure it
// (tests/peers/apache.sh, /strict/): AuthDigestNcCheck On, which wants the
// opaque back and each nonce count to be the next one, read as hexadecimal,
// and AuthDigestNonceLifetime 2, which makes a nonce stale after 2 s.
// Apache's error log must stay free of its complaints throughout.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "httpCli/HttpCli.h"
#include "tests/common/Wait.h"

namespace {

namespace fs = std::filesystem;
using testutil::PumpUntil;

const std::string kPropfindBody =
    "<?xml version=\"1.0\"?>\r\n<D:propfind xmlns:D=\"DAV:\">\r\n  <D:prop>\r\n    "
    "<D:displayname/>\r\n  </D:prop>\r\n</D:propfind>";
const std::string kMessage1 =
    "From: bob@example.com\r\nTo: alice@example.com\r\nSubject: message 1\r\n\r\n"
    "Body of message 1.\r\n";
// AuthDigestNonceLifetime of /strict/, in seconds.
constexpr int kNonceLifetimeSeconds = 2;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class StrictDigest : public testing::Test {
  public:
    static void SetUpTestSuite() {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY"})
            unsetenv(name);
        std::random_device random;
        scratch_ = fs::temp_directory_path() / ("httpcli-strict-" + std::to_string(random()));
        fs::create_directories(scratch_);
        // Apache serves as www-data when started as root.
        fs::permissions(scratch_, fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
        const fs::path portFile = scratch_ / "port";
        const std::string command = "sh " + std::string(PEERS_DIR) + "/apache.sh start " +
                                    (scratch_ / "apache").string() + " auto > " + portFile.string();
        int port = 0;
        if (std::system(command.c_str()) == 0) std::ifstream(portFile) >> port;
        port_ = static_cast<uint16_t>(port);
    }
    static void TearDownTestSuite() {
        const std::string command = "sh " + std::string(PEERS_DIR) + "/apache.sh stop " +
                                    (scratch_ / "apache").string() + " > /dev/null 2>&1";
        (void)std::system(command.c_str());
        std::error_code ignored;
        fs::remove_all(scratch_, ignored);
    }

    void SetUp() override {
        ASSERT_NE(port_, 0) << "Apache did not start";
        client.OnFinish = [this](TZSocket*, uint8_t) {
            if (client.LastReport == THttpReport::Completed) ++completed;
            if (client.IsFinalFailure()) ++failed;
        };
        client.OnHeaders = [this](THTTPClient* c) { heads.push_back(c->StatusCode); };
        client.OnData = [this](THTTPClient*, const std::string& piece) { data += piece; };
        client.SetUserName("alice");
        client.SetPassword("secret pw");
    }
    void TearDown() override {
        // mod_auth_digest's refusals: a missing or wrong opaque ("hash is
        // not"), a count that is not the next one, one it cannot read.
        std::istringstream log(ReadFile(scratch_ / "apache" / "logs" / "error.log"));
        for (std::string line; std::getline(log, line);)
            EXPECT_EQ(line.find("auth_digest"), std::string::npos) << line;
    }

    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // One exchange, to its end; the heads seen during it.
    std::vector<int32_t> Run(uint8_t method, const std::string& path,
                             const std::string& body = "") {
        heads.clear();
        data.clear();
        const int before = completed + failed;
        client.SendRequest(method, Url(path), body);
        EXPECT_TRUE(PumpUntil([&] { return completed + failed > before; }, 20000)) << path;
        return heads;
    }
    void LogIn() {
        const std::vector<int32_t> login = Run(kMethodPropfind, "/strict/", kPropfindBody);
        ASSERT_EQ(login, (std::vector<int32_t>{401, 207}));
    }
    // Past the nonce's lifetime: the state waited for is Apache's clock
    // passing the nonce's time stamp, which nothing here can observe.
    static void WaitTillTheNonceIsStale() {
        std::this_thread::sleep_for(std::chrono::seconds(kNonceLifetimeSeconds + 1));
    }

    static inline fs::path scratch_;
    static inline uint16_t port_ = 0;
    THTTPClient client;
    int completed = 0;
    int failed = 0;
    std::vector<int32_t> heads;
    std::string data;
};

// Thirty answers on one nonce: the tenth count is 0000000a, the sixteenth
// 00000010; Apache takes each of them without a new challenge.
TEST_F(StrictDigest, CountsPastSixteenOnOneNonce) {
    ASSERT_NO_FATAL_FAILURE(LogIn());
    const std::string nonce = client.Auth.CountedNonce;
    EXPECT_FALSE(nonce.empty());
    for (int request = 2; request <= 30; ++request) {
        SCOPED_TRACE("request " + std::to_string(request));
        ASSERT_EQ(Run(kMethodGet, "/strict/inbox/msg1.eml"), std::vector<int32_t>{200});
        EXPECT_EQ(data, kMessage1);
    }
    EXPECT_EQ(client.Auth.NonceCount, 30);
    EXPECT_EQ(client.Auth.CountedNonce, nonce);
    EXPECT_EQ(failed, 0);
}

// A stale nonce is answered once with the new one, counted from 1 again.
TEST_F(StrictDigest, StaleNonceIsRenewedAndCountedFromOne) {
    ASSERT_NO_FATAL_FAILURE(LogIn());
    ASSERT_EQ(Run(kMethodGet, "/strict/inbox/msg1.eml"), std::vector<int32_t>{200});
    const std::string first = client.Auth.CountedNonce;
    WaitTillTheNonceIsStale();
    EXPECT_EQ(Run(kMethodGet, "/strict/inbox/msg1.eml"), (std::vector<int32_t>{401, 200}));
    EXPECT_EQ(data, kMessage1);
    EXPECT_NE(client.Auth.CountedNonce, first);
    EXPECT_EQ(client.Auth.NonceCount, 1);
    for (int request = 2; request <= 3; ++request)
        EXPECT_EQ(Run(kMethodGet, "/strict/hello.txt"), std::vector<int32_t>{200});
    EXPECT_EQ(client.Auth.NonceCount, 3);
    EXPECT_EQ(failed, 0);
}

// A MOVE that meets a stale nonce goes again with its Destination line.
// (On /strict/ mod_dav's check of the destination meets the same refusal
// as a collection does, for curl too; the mail application under /mail/
// moves the file itself.)
TEST_F(StrictDigest, MoveAfterAStaleNonceStillMoves) {
    const fs::path mailbox = scratch_ / "apache" / "mailbox";
    std::ofstream(mailbox / "inbox" / "stale.eml", std::ios::binary) << kMessage1;
    ASSERT_EQ(Run(kMethodPropfind, "/mail/folders/alice/inbox/", kPropfindBody),
              (std::vector<int32_t>{401, 207}));
    EXPECT_NE(data.find("stale.eml"), std::string::npos);
    WaitTillTheNonceIsStale();
    const std::string destination =
        "Destination: " + Url("/mail/folders/alice/deleteditems/stale.eml");
    EXPECT_EQ(Run(kMethodMove, "/mail/folders/alice/inbox/stale.eml", destination),
              (std::vector<int32_t>{401, 201}));
    EXPECT_TRUE(fs::exists(mailbox / "deleteditems" / "stale.eml"));
    EXPECT_FALSE(fs::exists(mailbox / "inbox" / "stale.eml"));
    EXPECT_EQ(client.Auth.NonceCount, 1);
    EXPECT_EQ(failed, 0);
}

}  // namespace
