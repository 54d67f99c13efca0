#include "app/ListenFailure.h"

#include <iterator>

#include "Option/UiText.h"
#include "ZSocket/ZSocket.h"

namespace {

// %1: the port, %2: kUnprivilegedPOP3Port, %3: the WinSock text, %4: the
// program's path.
struct FailureTexts {
    TListenFailure kind;
    const char* tray;
    const char* headless;
};

constexpr FailureTexts kTexts[] = {
    {TListenFailure::InUse, "%1端口已被占用. 请参照帮助\r\n并在选项对话框中设置新的端口.",
     "%1端口已被占用. 请用 --port 参数选择一个空闲的端口, 例如 --port %2.\n"},
    {TListenFailure::NeedsPrivilege,
     "%1端口需要管理员权限才能使用 (1024以下的端口都是如此).\r\n"
     "是否改用%2端口? 改用后, 请在邮件程序的帐号设置中将POP3端口也改为%2.",
     "%1端口需要管理员权限才能使用 (1024以下的端口都是如此).\n"
     "请用 --port %2 改用其它端口 (邮件程序的帐号设置也要改为同一端口),\n"
     "或者允许本程序使用低端口:\n"
     "    sudo setcap cap_net_bind_service=+ep %4\n"},
    {TListenFailure::Other, "%1端口无法监听: %3\r\n请参照帮助并在选项对话框中设置新的端口.",
     "%1端口无法监听: %3\n请用 --port 参数选择其它端口.\n"},
};

const FailureTexts& TextsFor(int32_t error) {
    const TListenFailure kind = ListenFailureKind(error);
    for (const FailureTexts& t : kTexts) {
        if (t.kind == kind) return t;
    }
    return kTexts[std::size(kTexts) - 1];
}

std::string Fill(const char* format, int32_t error, int32_t port, const std::string& program) {
    std::string out;
    for (const char* p = format; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] >= '1' && p[1] <= '4') {
            switch (*++p) {
                case '1':
                    out += std::to_string(port);
                    break;
                case '2':
                    out += std::to_string(kUnprivilegedPOP3Port);
                    break;
                case '3':
                    out += WinSockErrorText(error);
                    break;
                default:
                    out += program;
                    break;
            }
            continue;
        }
        out += *p;
    }
    return out;
}

}  // namespace

TListenFailure ListenFailureKind(int32_t error) {
    if (error == 10048) return TListenFailure::InUse;
    if (error == 10013) return TListenFailure::NeedsPrivilege;
    return TListenFailure::Other;
}

std::string TrayListenFailureText(int32_t error, int32_t port) {
    return Fill(UiText(TextsFor(error).tray).c_str(), error, port, std::string());
}

std::string TraySwitchPortButtonText() {
    return Fill(UiText("改用%2端口(&C)").c_str(), 0, 0, std::string());
}

std::string HeadlessListenFailureText(int32_t error, int32_t port, const std::string& program) {
    return Fill(TextsFor(error).headless, error, port, program);
}
