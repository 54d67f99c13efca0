// The texts that say why the POP3 service could not listen, per WinSock
// error, for the tray program and for the headless service.
#include <gtest/gtest.h>

#include <string>

#include "app/ListenFailure.h"
#include "platform/platform.h"

namespace {

struct Case {
    const char* name;
    int32_t error;
    TListenFailure kind;
    const char* tray;
    const char* headless;
};

const Case kCases[] = {
    {"in use", 10048, TListenFailure::InUse,
     "110端口已被占用. 请参照帮助\r\n并在选项对话框中设置新的端口.",
     "110端口已被占用. 请用 --port 参数选择一个空闲的端口, 例如 --port 1110.\n"},
    {"needs privilege", 10013, TListenFailure::NeedsPrivilege,
     "110端口需要管理员权限才能使用 (1024以下的端口都是如此).\r\n"
     "是否改用1110端口? 改用后, 请在邮件程序的帐号设置中将POP3端口也改为1110.",
     "110端口需要管理员权限才能使用 (1024以下的端口都是如此).\n"
     "请用 --port 1110 改用其它端口 (邮件程序的帐号设置也要改为同一端口),\n"
     "或者允许本程序使用低端口:\n"
     "    sudo setcap cap_net_bind_service=+ep /opt/bin/vazivod-ovidad\n"},
    {"address not available", 10049, TListenFailure::Other,
     "110端口无法监听: [10049]: Address not available\r\n"
     "请参照帮助并在选项对话框中设置新的端口.",
     "110端口无法监听: [10049]: Address not available\n请用 --port 参数选择其它端口.\n"},
    {"too many files", 10024, TListenFailure::Other,
     "110端口无法监听: [10024]: Too many open files\r\n请参照帮助并在选项对话框中设置新的端口.",
     "110端口无法监听: [10024]: Too many open files\n请用 --port 参数选择其它端口.\n"},
};

TEST(ListenFailure, TextsPerError) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ListenFailureKind(c.error), c.kind);
        EXPECT_EQ(TrayListenFailureText(c.error, 110), c.tray);
        EXPECT_EQ(HeadlessListenFailureText(c.error, 110, "/opt/bin/vazivod-ovidad", 1110),
                  c.headless);
    }
}

TEST(ListenFailure, NamesTheWholeConfiguredValue) {
    // A POP3Port above 65535 listens on its low 16 bits; the text names the
    // value as configured.
    EXPECT_EQ(TrayListenFailureText(10048, 65536 + 110).rfind("65646端口已被占用", 0), 0u);
    EXPECT_EQ(TraySwitchPortButtonText(), "改用1110端口(&C)");
}

// A listener on 127.0.0.1 that holds its port for the test's length (0: a
// port the system picks).
class THeldPort {
  public:
    explicit THeldPort(uint16_t port) {
        handle_ = plat::OpenTcpSocket(plat::AddressFamily::IPv4);
        if (handle_ == plat::kInvalidSocket) return;
        if (plat::BindSocket(handle_, plat::LoopbackAddress(plat::AddressFamily::IPv4),
                             plat::HostToNet16(port)) &&
            plat::ListenSocket(handle_, 1)) {
            port_ = plat::LocalPort(handle_);
        }
    }
    ~THeldPort() {
        if (handle_ != plat::kInvalidSocket) plat::CloseSocketHandle(handle_);
    }
    THeldPort(const THeldPort&) = delete;
    THeldPort& operator=(const THeldPort&) = delete;
    uint16_t Port() const { return port_; }  // 0 when it could not listen

  private:
    plat::SocketHandle handle_ = plat::kInvalidSocket;
    uint16_t port_ = 0;
};

bool CanListenOn(int32_t port) {
    THeldPort probe(static_cast<uint16_t>(port));
    return probe.Port() == port;
}

TEST(ListenFailure, FirstFreePortPassesOverATakenPort) {
    const THeldPort held(0);
    ASSERT_NE(held.Port(), 0);
    const int32_t offered = FirstFreePort(held.Port());
    EXPECT_GT(offered, held.Port());
    EXPECT_TRUE(CanListenOn(offered)) << offered;
    // A free port is offered as it is.
    EXPECT_EQ(FirstFreePort(offered), offered);
}

// The headless hint names a port that is free: 1110 while another program
// holds it (this test, or whoever had it before) is passed over.
TEST(ListenFailure, HeadlessHintNamesAFreePort) {
    const THeldPort held(static_cast<uint16_t>(kUnprivilegedPOP3Port));
    ASSERT_FALSE(CanListenOn(kUnprivilegedPOP3Port));
    for (const int32_t error : {10013, 10048}) {
        const std::string text = HeadlessListenFailureText(error, 110, "/opt/bin/vazivod-ovidad");
        const size_t at = text.rfind("--port ");
        ASSERT_NE(at, std::string::npos) << text;
        const int32_t offered = std::stoi(text.substr(at + 7));
        EXPECT_GT(offered, kUnprivilegedPOP3Port) << text;
        EXPECT_TRUE(CanListenOn(offered)) << text;
    }
}

}  // namespace
