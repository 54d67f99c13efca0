// TZSocket and IPv6: hosts written as IPv6 addresses (bare or in brackets),
// names with addresses of both families tried in the resolver's order, and
// listening on ::1. The names come from the platform's hosts override.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/common/LogCapture.h"
#include "tests/common/System.h"
#include "tests/common/Wait.h"
#include "tests/zsocket/test_util.h"

namespace {

using testutil::PumpUntil;
using zstest::TProbe;

constexpr plat::AddressFamily kV4 = plat::AddressFamily::IPv4;
constexpr plat::AddressFamily kV6 = plat::AddressFamily::IPv6;

// A listener of one family on loopback, accepting every connection.
struct TServer {
    TZSocket Listener;
    std::vector<std::unique_ptr<TZSocket>> Accepted;
    uint16_t Port = 0;
    TServer(plat::AddressFamily family, uint16_t port = 0) {
        Listener.ListenAddress = plat::LoopbackAddress(family);
        Listener.OnAccept = [this](plat::SocketHandle h) {
            Accepted.push_back(std::make_unique<TZSocket>());
            Accepted.back()->AttachSocket(plat::AcceptSocket(h));
        };
        Listener.Listen(port);
        if (!Listener.Finished) Port = plat::LocalPort(Listener.Handle);
    }
};

// A port nobody listens on, of either family.
uint16_t ClosedPort() {
    TServer probe(kV4);
    return probe.Port;
}

class IPv6Connect : public testing::Test {
  protected:
    void SetUp() override {
        if (!testutil::HasIPv6Loopback()) GTEST_SKIP() << testutil::kNoIPv6Loopback;
        plat::SetHostsOverride(
            "::1        v6only.invalid\n"
            "::1        v6first.invalid\n"
            "127.0.0.1  v6first.invalid\n"
            "127.0.0.1  v4first.invalid\n"
            "::1        v4first.invalid\n");
    }
    void TearDown() override { plat::SetHostsOverride(""); }

    // Starts a client to host:port and runs until it connects or finishes.
    void Run(const std::string& host, uint16_t port) {
        client_.Record();
        client_.Host = host;
        client_.RemotePort = port;
        client_.ConnectOnResolve = true;
        client_.Start();
        PumpUntil([&] { return client_.State == kStateConnected || client_.Finished; });
    }

    TProbe client_;
    testutil::TLogCapture log_;
};

struct THostCase {
    const char* Host;
    const char* Connected;  // the peer's address once connected
};

// Every way of naming ::1 reaches a service that listens there alone.
TEST_F(IPv6Connect, ReachesAServiceOnIPv6Alone) {
    const THostCase cases[] = {{"[::1]", "::1"}, {"::1", "::1"}, {"v6only.invalid", "::1"}};
    for (const THostCase& c : cases) {
        SCOPED_TRACE(c.Host);
        TServer server(kV6);
        ASSERT_NE(server.Port, 0);
        TProbe client;
        client.Host = c.Host;
        client.RemotePort = server.Port;
        client.ConnectOnResolve = true;
        client.Start();
        ASSERT_TRUE(PumpUntil([&] { return client.State == kStateConnected || client.Finished; }));
        EXPECT_EQ(client.State, kStateConnected) << client.GetStatusText(client.Reason);
        EXPECT_EQ(client.AddressText, c.Connected);
        EXPECT_EQ(client.Address, plat::kNoAddress);
        EXPECT_EQ(client.GetPeerAddress(), c.Connected);
        ASSERT_TRUE(PumpUntil([&] { return server.Accepted.size() == 1; }));
        EXPECT_EQ(server.Accepted[0]->GetPeerAddress(), "::1");
    }
}

struct TOrderCase {
    const char* Host;
    plat::AddressFamily Listening;  // the one family the service listens on
    const char* Refused;            // the address tried first, refused
    const char* Connected;
};

// The first address refuses; the next, of the other family, connects.
TEST_F(IPv6Connect, TriesTheNextAddressWhenOneRefuses) {
    const TOrderCase cases[] = {
        {"v6first.invalid", kV4, "::1", "127.0.0.1"},
        {"v4first.invalid", kV6, "127.0.0.1", "::1"},
    };
    for (const TOrderCase& c : cases) {
        SCOPED_TRACE(c.Host);
        log_.Clear();
        TServer server(c.Listening);
        ASSERT_NE(server.Port, 0);
        TProbe client;
        client.Record();
        client.Host = c.Host;
        client.RemotePort = server.Port;
        client.ConnectOnResolve = true;
        client.Start();
        ASSERT_TRUE(PumpUntil([&] { return client.State == kStateConnected || client.Finished; }));
        EXPECT_EQ(client.State, kStateConnected) << client.GetStatusText(client.Reason);
        EXPECT_FALSE(client.Finished);
        EXPECT_EQ(client.Events, std::vector<std::string>{"connect"});
        EXPECT_EQ(client.GetPeerAddress(), c.Connected);
        EXPECT_EQ(log_.CountEnding(
                      std::string("TProbe: ") + c.Refused + " port " + std::to_string(server.Port) +
                      ": [10061]: Connection refused; trying the next address of " + c.Host),
                  1u);
    }
}

// When every address refuses, the failure is the last one's, in the usual
// status line, after one try each.
TEST_F(IPv6Connect, AllAddressesRefusedReportsTheLastError) {
    const uint16_t port = ClosedPort();
    ASSERT_NE(port, 0);
    Run("v6first.invalid", port);
    ASSERT_TRUE(client_.Finished);
    EXPECT_EQ(client_.Reason, kReasonNetworkError);
    EXPECT_EQ(client_.ErrorCode, plat::kErrConnRefused);
    EXPECT_EQ(client_.AddressText, "127.0.0.1");
    // As for every error: the close (and with it the finish), then OnError.
    EXPECT_EQ(client_.Events, (std::vector<std::string>{"finish:3", "error:10061"}));
    EXPECT_EQ(log_.CountEnding("TProbe: Status: Connecting to host; Reason: Network error; Host: "
                               "v6first.invalid; Socket error: [10061]: Connection refused"),
              1u);
    EXPECT_EQ(log_.CountEnding("; trying the next address of v6first.invalid"), 1u);
}

// A host in brackets that hold no IPv6 address names nothing: it fails as a
// host that is not found, without a lookup.
TEST_F(IPv6Connect, BracketsWithoutAnIPv6AddressAreHostNotFound) {
    for (const char* host : {"[::1", "[::1]x", "[mail.example]", "[]", "[127.0.0.1]"}) {
        SCOPED_TRACE(host);
        TProbe client;
        client.Host = host;
        client.RemotePort = 80;
        client.ConnectOnResolve = true;
        client.Start();
        EXPECT_EQ(client.LookupHandle, 0u);
        ASSERT_TRUE(client.Finished);
        EXPECT_EQ(client.Reason, kReasonNetworkError);
        EXPECT_EQ(client.GetStatusText(kReasonNetworkError),
                  std::string("Status: Resolving IP address; Reason: Network error; Host: ") +
                      host + "; Socket error: [11001]: Host not found");
    }
}

// A listener on ::1 and one on 127.0.0.1 share a port; a second one on ::1
// finds it taken, in the usual words.
TEST_F(IPv6Connect, ListensOnIPv6BesideIPv4) {
    TServer v4(kV4);
    ASSERT_NE(v4.Port, 0);
    TServer v6(kV6, v4.Port);
    ASSERT_FALSE(v6.Listener.Finished) << v6.Listener.GetStatusText(kReasonNetworkError);
    EXPECT_EQ(v6.Port, v4.Port);
    TServer taken(kV6, v4.Port);
    ASSERT_TRUE(taken.Listener.Finished);
    EXPECT_EQ(taken.Listener.GetStatusText(kReasonNetworkError),
              "Status: Initing socket; Reason: Network error; Host: ; Socket error: [10048]: "
              "Address already in use");
}

}  // namespace
