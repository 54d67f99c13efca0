// IPv6 in the platform layer: address text, sockets on ::1 beside IPv4 ones,
// and host lookups that answer both families in order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/common/System.h"
#include "tests/common/Wait.h"

namespace {

constexpr uint32_t kMsgHost = 1034;
constexpr uint32_t kMsgSock = 1035;
constexpr plat::AddressFamily kV4 = plat::AddressFamily::IPv4;
constexpr plat::AddressFamily kV6 = plat::AddressFamily::IPv6;

#define SKIP_WITHOUT_IPV6()                                                          \
    do {                                                                             \
        if (!testutil::HasIPv6Loopback()) GTEST_SKIP() << testutil::kNoIPv6Loopback; \
    } while (0)

struct TParseCase {
    const char* Text;
    const char* Formatted;  // nullptr: refused
};

// Bare or in URL brackets; never a zone, an IPv4 address or a name.
constexpr TParseCase kParseCases[] = {
    {"::1", "::1"},
    {"[::1]", "::1"},
    {"[2001:DB8:0:0:0:0:0:1]", "2001:db8::1"},
    {"fe80::1:2", "fe80::1:2"},
    {"::", "::"},
    {"[::ffff:127.0.0.1]", "::ffff:127.0.0.1"},
    {"fe80::1%eth0", nullptr},
    {"[fe80::1%25eth0]", nullptr},
    {"[::1", nullptr},
    {"::1]", nullptr},
    {"[[::1]]", nullptr},
    {"[]", nullptr},
    {"", nullptr},
    {"127.0.0.1", nullptr},
    {"[127.0.0.1]", nullptr},
    {"mail.example", nullptr},
    {"1:2:3:4:5:6:7:8:9", nullptr},
};

TEST(IPv6Address, ParseAndFormat) {
    for (const TParseCase& c : kParseCases) {
        plat::IpAddress a;
        const bool parsed = plat::ParseIPv6(c.Text, a);
        EXPECT_EQ(parsed, c.Formatted != nullptr) << c.Text;
        if (parsed) {
            EXPECT_EQ(a.Family, kV6) << c.Text;
            EXPECT_EQ(plat::FormatAddress(a), c.Formatted) << c.Text;
        }
    }
    EXPECT_EQ(plat::FormatAddress(plat::LoopbackAddress(kV6)), "::1");
    EXPECT_EQ(plat::FormatAddress(plat::LoopbackAddress(kV4)), "127.0.0.1");
    EXPECT_EQ(plat::FormatAddress(plat::AnyAddress(kV6)), "::");
    EXPECT_EQ(plat::IPv4Of(plat::IPv4Address(plat::ParseIPv4("10.1.2.3"))),
              plat::ParseIPv4("10.1.2.3"));
    EXPECT_EQ(plat::IPv4Of(plat::LoopbackAddress(kV6)), plat::kNoAddress);
}

// ---------------------------------------------------------------------------
// Sockets
// ---------------------------------------------------------------------------

struct TListener {
    plat::SocketHandle Fd;
    uint16_t Port = 0;
    TListener(const plat::IpAddress& address, uint16_t port)
        : Fd(plat::OpenTcpSocket(address.Family)) {
        if (plat::BindSocket(Fd, address, plat::HostToNet16(port)) && plat::ListenSocket(Fd, 5))
            Port = plat::LocalPort(Fd);
    }
    ~TListener() { plat::CloseSocketHandle(Fd); }
};

TEST(IPv6Socket, ConnectsOnLoopbackAndNamesThePeer) {
    SKIP_WITHOUT_IPV6();
    TListener l(plat::LoopbackAddress(kV6), 0);
    ASSERT_NE(l.Port, 0);
    const plat::SocketHandle c = plat::OpenTcpSocket(kV6);
    ASSERT_NE(c, plat::kInvalidSocket);
    plat::ConnectSocket(c, plat::LoopbackAddress(kV6), plat::HostToNet16(l.Port));
    plat::SocketHandle a = plat::kInvalidSocket;
    ASSERT_TRUE(testutil::WaitUntil([&] {
        a = plat::AcceptSocket(l.Fd);
        return a != plat::kInvalidSocket;
    }));
    EXPECT_EQ(plat::PeerAddress(a), "::1");
    ASSERT_TRUE(testutil::WaitUntil([&] { return !plat::PeerAddress(c).empty(); }));
    EXPECT_EQ(plat::PeerAddress(c), "::1");
    EXPECT_EQ(plat::LocalPort(c) != 0, true);
    plat::CloseSocketHandle(a);
    plat::CloseSocketHandle(c);
}

// The listening service's any-addresses: IPv4 and IPv6 on one port, each a
// listener of its own. A taken IPv6 port is reported as taken.
TEST(IPv6Socket, ListensBesideIPv4OnTheSamePort) {
    SKIP_WITHOUT_IPV6();
    for (const bool any : {false, true}) {
        SCOPED_TRACE(any ? "any-addresses" : "loopback");
        const auto address = [any](plat::AddressFamily f) {
            return any ? plat::AnyAddress(f) : plat::LoopbackAddress(f);
        };
        TListener v4(address(kV4), 0);
        ASSERT_NE(v4.Port, 0);
        TListener v6(address(kV6), v4.Port);
        EXPECT_EQ(v6.Port, v4.Port) << plat::LastSocketError();
        const plat::SocketHandle again = plat::OpenTcpSocket(kV6);
        EXPECT_FALSE(plat::BindSocket(again, address(kV6), plat::HostToNet16(v4.Port)));
        EXPECT_EQ(plat::LastSocketError(), plat::kErrAddrInUse);
        plat::CloseSocketHandle(again);
    }
}

TEST(IPv6Socket, RefusedConnectionIsReportedAsRefused) {
    SKIP_WITHOUT_IPV6();
    uint16_t port = 0;
    {
        TListener gone(plat::LoopbackAddress(kV6), 0);
        port = gone.Port;
    }
    ASSERT_NE(port, 0);
    const plat::SocketHandle c = plat::OpenTcpSocket(kV6);
    bool refused = false;
    plat::Message msg;
    const plat::Window w = plat::CreateWindow(
        [&](plat::Window, uint32_t m, plat::WParam, plat::LParam lp) -> plat::LResult {
            if (m == kMsgSock && (lp & 0xFFFF) == plat::kEventConnect)
                refused = (lp >> 16) == plat::kErrConnRefused;
            return 0;
        });
    ASSERT_TRUE(plat::AsyncSelect(c, w, kMsgSock, plat::kEventConnect));
    if (plat::ConnectSocket(c, plat::LoopbackAddress(kV6), plat::HostToNet16(port)) ||
        plat::LastSocketError() != plat::kErrWouldBlock) {
        refused = plat::LastSocketError() == plat::kErrConnRefused;
    } else {
        testutil::PumpUntil([&] { return refused; });
    }
    EXPECT_TRUE(refused);
    plat::DestroyWindow(w);
    plat::CloseSocketHandle(c);
}

// ---------------------------------------------------------------------------
// Host lookup
// ---------------------------------------------------------------------------

// One lookup on the calling thread's queue, answered within the wait.
struct TLookup {
    int Error = -1;
    std::vector<plat::IpAddress> Found;
    explicit TLookup(const std::string& host) {
        uint32_t handle = 0;
        const plat::Window w = plat::CreateWindow(
            [&](plat::Window, uint32_t m, plat::WParam wp, plat::LParam lp) -> plat::LResult {
                if (m == kMsgHost && wp == handle) {
                    Error = static_cast<int>(lp >> 16);
                    Found = plat::TakeLookupResults(handle);
                }
                return 0;
            });
        handle = plat::AsyncGetHostByName(w, kMsgHost, host);
        if (handle != 0) testutil::PumpUntil([&] { return Error >= 0; }, 20000);
        plat::DestroyWindow(w);
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> out;
        for (const auto& a : Found) out.push_back(plat::FormatAddress(a));
        return out;
    }
};

// An IPv6 literal is answered by the system's resolver itself, which is
// asked for both families.
TEST(IPv6Lookup, AnIPv6LiteralIsAnswered) {
    const TLookup lookup("::1");
    EXPECT_EQ(lookup.Error, 0);
    EXPECT_EQ(lookup.Texts(), std::vector<std::string>{"::1"});
}

struct THostsCase {
    const char* Name;
    std::vector<std::string> Addresses;  // in order; empty: the system is asked
};

TEST(IPv6Lookup, HostsOverrideAnswersInTheOrderOfItsLines) {
    plat::SetHostsOverride(
        "# tests' names\n"
        "::1        v6only.invalid\n"
        "127.0.0.1  both.invalid  ipv4only.invalid\n"
        "::1        both.invalid  # and a comment\n"
        "127.0.0.1  both.invalid\n"
        "not-an-address broken.invalid\n");
    const THostsCase cases[] = {
        {"v6only.invalid", {"::1"}},
        {"V6ONLY.INVALID", {"::1"}},
        {"both.invalid", {"127.0.0.1", "::1"}},
        {"ipv4only.invalid", {"127.0.0.1"}},
    };
    for (const THostsCase& c : cases) {
        const TLookup lookup(c.Name);
        EXPECT_EQ(lookup.Error, 0) << c.Name;
        EXPECT_EQ(lookup.Texts(), c.Addresses) << c.Name;
    }
    const TLookup unlisted("broken.invalid");
    EXPECT_TRUE(unlisted.Error == plat::kErrHostNotFound || unlisted.Error == plat::kErrTryAgain)
        << unlisted.Error;
    plat::SetHostsOverride("");
    const TLookup removed("v6only.invalid");
    EXPECT_NE(removed.Error, 0);
}

}  // namespace
