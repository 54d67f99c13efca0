// The texts that say why the POP3 service could not listen, per WinSock
// error, for the tray program and for the headless service.
#include <gtest/gtest.h>

#include "app/ListenFailure.h"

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
        EXPECT_EQ(HeadlessListenFailureText(c.error, 110, "/opt/bin/vazivod-ovidad"), c.headless);
    }
}

TEST(ListenFailure, NamesTheWholeConfiguredValue) {
    // A POP3Port above 65535 listens on its low 16 bits; the text names the
    // value as configured.
    EXPECT_EQ(TrayListenFailureText(10048, 65536 + 110).rfind("65646端口已被占用", 0), 0u);
    EXPECT_EQ(TraySwitchPortButtonText(), "改用1110端口(&C)");
}

}  // namespace
