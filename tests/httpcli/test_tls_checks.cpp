// The HTTP client's TLS checks against the peers of
// tests/peers/with_tls_peers.sh: the certificate a server may show, the ones
// refused, a server that speaks no TLS and a body cut off by a bare TCP
// close. Every refusal is logged in the same words on every system.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>

#include "HttpMisc/MD5.h"
#include "httpCli/HttpCli.h"
#include "tests/common/LogCapture.h"
#include "tests/common/Wait.h"
#include "tests/httpcli/tls_peers.h"

namespace {

using testutil::PumpUntil;

class TlsChecks : public testing::Test {
  public:
    static void SetUpTestSuite() {
        peers_ = tlspeers::FromEnvironment();
        if (peers_.Present) std::ofstream(peers_.Www / "small.txt", std::ios::binary) << "hello\n";
    }
    void SetUp() override {
        ASSERT_TRUE(peers_.Present) << "run by tests/peers/with_tls_peers.sh";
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

    // GET https://<host>:<port of the server>/<path> with the CA file given
    // (POST with a body when one is given).
    void Get(const std::string& server, const std::string& host, const std::string& path,
             const std::string& caFile, const std::string& body = std::string()) {
        ended = false;
        reasons.clear();
        data.clear();
        log.Clear();
        client.TrustedCAFile = caFile;
        const std::string url =
            "https://" + host + ":" + std::to_string(peers_.Port(server)) + path;
        if (body.empty()) {
            client.Get(url);
        } else {
            client.SendRequest(kMethodPost, url, body);
        }
        EXPECT_TRUE(PumpUntil([&] { return ended; }, 20000)) << server << " " << host << path;
    }
    std::string Peer(const std::string& server, const std::string& host) const {
        return host + ":" + std::to_string(peers_.Port(server));
    }

    static inline tlspeers::TPeers peers_;
    THTTPClient client;
    std::vector<uint8_t> reasons;
    testutil::TLogCapture log;
    std::string data;
    bool ended = false;
};

TEST_F(TlsChecks, TheGoodCertificateIsTakenByNameAndByAddress) {
    for (const std::string host : {"localhost", "127.0.0.1"}) {
        Get("good", host, "/small.txt", peers_.Cert("ca"));
        EXPECT_EQ(client.StatusCode, 200) << host;
        EXPECT_EQ(data, "hello\n") << host;
        EXPECT_TRUE(
            log.ContainsPart("THTTPClient: TLS session with " + Peer("good", host) + ": TLSv1."))
            << host;
    }
}

struct TRefusal {
    const char* Name;
    const char* Server;  // the peer's name in with_tls_peers.sh
    const char* Host;
    const char* CA;  // the trusted CA file's name in the certificates, "" for none
    std::string Reason;
};

const std::string kVerify = "certificate verify failed: ";
const TRefusal kRefusals[] = {
    {"another host's certificate", "otherhost", "localhost", "ca", kVerify + "hostname mismatch"},
    {"a name where an address was asked", "otherhost", "127.0.0.1", "ca",
     kVerify + "IP address mismatch"},
    {"an expired certificate", "expired", "localhost", "ca", kVerify + "certificate has expired"},
    {"a certificate of an unknown CA", "unknownca", "localhost", "ca",
     kVerify + "unable to get local issuer certificate"},
    {"the test CA not trusted", "good", "localhost", "",
     kVerify + "unable to get local issuer certificate"},
    {"only another CA trusted", "good", "localhost", "otherca",
     kVerify + "unable to get local issuer certificate"},
    {"a server that speaks no TLS", "plain", "localhost", "ca", "wrong version number"},
};

TEST_F(TlsChecks, RefusalsNameTheirCause) {
    for (const TRefusal& c : kRefusals) {
        Get(c.Server, c.Host, "/small.txt", *c.CA ? peers_.Cert(c.CA) : std::string());
        EXPECT_EQ(reasons, std::vector<uint8_t>{kReasonNetworkError}) << c.Name;
        EXPECT_TRUE(client.IsFinalFailure()) << c.Name;
        EXPECT_TRUE(data.empty()) << c.Name;
        EXPECT_EQ(client.StatusCode, 0) << c.Name;
        const std::string want =
            "THTTPClient: TLS handshake with " + Peer(c.Server, c.Host) + " failed: " + c.Reason;
        EXPECT_TRUE(log.ContainsPart(want)) << c.Name << ": " << want;
        EXPECT_EQ(client.Handle, plat::kInvalidSocket) << c.Name;
    }
    // The same client goes on to a server it may trust.
    Get("good", "localhost", "/small.txt", peers_.Cert("ca"));
    EXPECT_EQ(data, "hello\n");
}

TEST_F(TlsChecks, ACAFileThatIsNotThereIsNamed) {
    const std::string missing = peers_.Cert("missing");
    Get("good", "localhost", "/small.txt", missing);
    EXPECT_EQ(reasons, std::vector<uint8_t>{kReasonNetworkError});
    EXPECT_TRUE(data.empty());
    EXPECT_TRUE(log.ContainsPart("THTTPClient: TLS handshake with " + Peer("good", "localhost") +
                                 " failed: the trusted CA file '" + missing + "' cannot be used"));
}

// TLS 1.2 is the least taken. Which side notices first depends on what the
// client offers: the server refuses (its alert), or the client refuses what
// the server chose.
TEST_F(TlsChecks, AServerOfTls11AtMostIsRefused) {
    Get("tls11", "localhost", "/small.txt", peers_.Cert("ca"));
    EXPECT_EQ(reasons, std::vector<uint8_t>{kReasonNetworkError});
    EXPECT_TRUE(data.empty());
    const std::string failed =
        "THTTPClient: TLS handshake with " + Peer("tls11", "localhost") + " failed: ";
    EXPECT_TRUE(log.ContainsPart(failed + "tlsv1 alert protocol version") ||
                log.ContainsPart(failed + "unsupported protocol"));
}

// Only close_notify ends a body without length over TLS.
TEST_F(TlsChecks, ABodyCutOffByABareCloseFails) {
    Get("bareclose", "localhost", "/cut", peers_.Cert("ca"));
    ASSERT_FALSE(reasons.empty());
    EXPECT_EQ(reasons.back(), kReasonNetworkError);
    EXPECT_EQ(std::count(reasons.begin(), reasons.end(), kReasonCompleted), 0);
    EXPECT_LE(data.size(), 32000u);
    // Said by the client when it sees the close, or by TLS when it reads it.
    bool said = false;
    for (const testutil::TLogLine& line : log.Lines())
        said = said || (line.Level == 3 &&
                        line.Text.find(Peer("bareclose", "localhost")) != std::string::npos &&
                        line.Text.find(" without TLS close_notify") != std::string::npos);
    EXPECT_TRUE(said) << "no line that says why";
}

// A body far larger than the socket's send buffer goes out whole, record by
// record as the socket takes them.
TEST_F(TlsChecks, ARequestBodyLargerThanTheSendBufferArrivesWhole) {
    std::string body(3 * 1024 * 1024, '\0');
    std::mt19937 random(5);
    for (char& c : body) c = static_cast<char>(random());
    client.OnConnect = [](TZSocket* socket) { plat::SetSendBufferSize(socket->Handle, 4096); };
    Get("sink", "localhost", "/upload", peers_.Cert("ca"), body);
    EXPECT_EQ(client.StatusCode, 200);
    EXPECT_EQ(data, std::to_string(body.size()) + " " + MD5Hex(body));
    EXPECT_EQ(std::count(reasons.begin(), reasons.end(), kReasonNetworkError), 0);
}

}  // namespace
