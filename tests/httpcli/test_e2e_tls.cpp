// The HTTP client over TLS against openssl's own test server (s_server -WWW,
// tests/peers/tls_file_server.sh), with certificates from a test CA
// (tests/peers/make_certs.sh): bodies that run up to TLS's close, names and
// addresses checked against the certificate, refusals with their log lines.
// The server ends each answer with TLS's close_notify and then waits for the
// client's before it closes the connection.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "httpCli/HttpCli.h"
#include "tests/common/LogCapture.h"
#include "tests/common/Wait.h"
#include "tests/httpcli/tls_peers.h"

namespace {

namespace fs = std::filesystem;
using testutil::PumpUntil;

std::string Peers(const std::string& script) {
    return "sh " + std::string(PEERS_DIR) + "/" + script;
}

// Runs a command that prints one port; 0 on failure.
uint16_t PortFrom(const std::string& command, const fs::path& portFile) {
    if (std::system((command + " > " + portFile.string()).c_str()) != 0) return 0;
    std::ifstream in(portFile);
    int port = 0;
    in >> port;
    return static_cast<uint16_t>(port);
}

class TlsPeer : public testing::Test {
  public:
    static void SetUpTestSuite() {
        // Where the program cannot start the server itself (Windows), it
        // runs beside it (tests/peers/with_tls_peers.sh).
        const tlspeers::TPeers peers = tlspeers::FromEnvironment();
        std::random_device random;
        scratch_ = fs::temp_directory_path() / ("httpcli-tls-" + std::to_string(random()));
        certs_ = peers.Present ? peers.Certs : scratch_ / "certs";
        const fs::path www = peers.Present ? peers.Www : scratch_ / "server" / "www";
        if (!peers.Present) {
            fs::create_directories(www);
            if (std::system(
                    (Peers("make_certs.sh") + " " + certs_.string() + " > /dev/null").c_str()) != 0)
                return;
        }
        // 3 MB that no line structure helps with, and a small file.
        std::mt19937 bytes(7);
        big_.resize(3 * 1024 * 1024);
        for (char& c : big_) c = static_cast<char>(bytes());
        std::ofstream(www / "big.bin", std::ios::binary) << big_;
        std::ofstream(www / "small.txt", std::ios::binary) << "hello\n";
        if (peers.Present) {
            port_ = peers.Port("good");
            return;
        }
        port_ = PortFrom(Peers("tls_file_server.sh") + " start " + (scratch_ / "server").string() +
                             " good " + certs_.string(),
                         scratch_ / "port");
    }
    static void TearDownTestSuite() {
        if (tlspeers::FromEnvironment().Present) return;
        (void)std::system((Peers("tls_file_server.sh") + " stop " + (scratch_ / "server").string() +
                           " > /dev/null 2>&1")
                              .c_str());
        std::error_code ignored;
        fs::remove_all(scratch_, ignored);
    }
    void SetUp() override {
        ASSERT_NE(port_, 0) << "the TLS server did not start";
        client.TrustedCAFile = (certs_ / "ca.crt").string();
        client.OnFinish = [this](TZSocket*, uint8_t reason) {
            reasons.push_back(reason);
            if (!client.ExchangeActive()) ended = true;
        };
        client.OnData = [this](THTTPClient*, const std::string& piece) { data += piece; };
    }
    void TearDown() override {
        if (HasFailure())
            for (const std::string& line : log.Texts())
                std::fprintf(stderr, "log: %s\n", line.c_str());
    }

    std::string Url(const std::string& host, const std::string& path) const {
        return "https://" + host + ":" + std::to_string(port_) + path;
    }
    void Get(const std::string& url) {
        ended = false;
        reasons.clear();
        data.clear();
        client.Get(url);
        EXPECT_TRUE(PumpUntil([&] { return ended; }, 20000))
            << url << " phase " << int(client.Phase) << " head " << client.HeadReceived << " data "
            << data.size() << " handle " << client.Handle << " state " << int(client.State)
            << " finished " << client.Finished;
    }
    bool Logged(const std::string& text) const { return log.ContainsPart(text); }

    static inline fs::path scratch_;
    static inline fs::path certs_;
    static inline uint16_t port_ = 0;
    static inline std::string big_;
    THTTPClient client;
    std::vector<uint8_t> reasons;
    testutil::TLogCapture log;
    std::string data;
    bool ended = false;
};

TEST_F(TlsPeer, BodyUpToTheCloseArrivesWhole) {
    Get(Url("localhost", "/big.bin"));
    // HTTP/1.0 without a length: the close ends the body (3, then 1).
    EXPECT_EQ(reasons, (std::vector<uint8_t>{kReasonNetworkError, kReasonCompleted}));
    EXPECT_EQ(client.StatusCode, 200);
    EXPECT_EQ(client.Body.Size(), big_.size());
    EXPECT_TRUE(client.Body.Text == big_);
    EXPECT_TRUE(data == big_);
    EXPECT_TRUE(Logged("THTTPClient: TLS session with localhost:" + std::to_string(port_)));
}

TEST_F(TlsPeer, AnAddressIsCheckedAgainstTheCertificatesAddresses) {
    Get(Url("127.0.0.1", "/small.txt"));
    EXPECT_EQ(client.StatusCode, 200);
    EXPECT_EQ(client.Body.Text, "hello\n");
    EXPECT_EQ(client.HostHeader, "127.0.0.1:" + std::to_string(port_));
}

TEST_F(TlsPeer, RefusalsNameTheReasonAndTheServer) {
    const std::string ownCA = client.TrustedCAFile;
    struct TCase {
        const char* Name;
        std::string CAFile;
        std::string Host;
        std::string Reason;
    };
    const TCase cases[] = {
        {"no CA file", "", "localhost",
         "certificate verify failed: unable to get local issuer certificate"},
        {"other CA", (certs_ / "otherca.crt").string(), "localhost",
         "certificate verify failed: unable to get local issuer certificate"},
    };
    for (const TCase& c : cases) {
        log.Clear();
        client.TrustedCAFile = c.CAFile;
        Get(Url(c.Host, "/small.txt"));
        EXPECT_EQ(reasons, std::vector<uint8_t>{kReasonNetworkError}) << c.Name;
        EXPECT_TRUE(client.IsFinalFailure()) << c.Name;
        EXPECT_TRUE(data.empty()) << c.Name;
        const std::string want = "THTTPClient: TLS handshake with " + c.Host + ":" +
                                 std::to_string(port_) + " failed: " + c.Reason;
        EXPECT_TRUE(Logged(want)) << c.Name << ": " << want;
        EXPECT_EQ(client.Handle, plat::kInvalidSocket) << c.Name;
    }
    // The same client goes on to a request that succeeds.
    client.TrustedCAFile = ownCA;
    Get(Url("localhost", "/small.txt"));
    EXPECT_EQ(client.Body.Text, "hello\n");
}

}  // namespace
