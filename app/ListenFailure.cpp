#include "app/ListenFailure.h"

#include <iterator>

#include "Option/UiText.h"
#include "ZSocket/ZSocket.h"
#include "platform/platform.h"

namespace {

// %1: the port, %2: the port offered instead, %3: the WinSock text, %4: the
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

std::string Fill(const char* format, int32_t error, int32_t port, const std::string& program,
                 int32_t offered) {
    std::string out;
    for (const char* p = format; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] >= '1' && p[1] <= '4') {
            switch (*++p) {
                case '1':
                    out += std::to_string(port);
                    break;
                case '2':
                    // Probed only for a text that names it.
                    if (offered < 0) offered = FirstFreePort(kUnprivilegedPOP3Port);
                    out += std::to_string(offered);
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

// Binding and listening as the service would (SO_REUSEADDR, so a port whose
// last connections linger in TIME_WAIT counts as free, as it is to the
// service).
bool ListensOn(plat::AddressFamily family, uint16_t port) {
    const plat::SocketHandle s = plat::OpenTcpSocket(family);
    if (s == plat::kInvalidSocket) return family == plat::AddressFamily::IPv6;  // no IPv6 here
    bool ok = plat::BindSocket(s, plat::LoopbackAddress(family), plat::HostToNet16(port)) &&
              plat::ListenSocket(s, 1);
    // Only a port that somebody holds counts against it: a machine without
    // ::1 serves on 127.0.0.1 alone, as the service does.
    if (!ok && plat::LastSocketError() != plat::kErrAddrInUse) ok = true;
    plat::CloseSocketHandle(s);
    return ok;
}

// How far above the wanted port to look.
constexpr int32_t kFreePortSearch = 200;

}  // namespace

int32_t FirstFreePort(int32_t from) {
    for (int32_t port = from; port < from + kFreePortSearch && port <= 65535; ++port) {
        if (port <= 0) continue;
        const auto p = static_cast<uint16_t>(port);
        if (ListensOn(plat::AddressFamily::IPv4, p) && ListensOn(plat::AddressFamily::IPv6, p))
            return port;
    }
    return from;
}

TListenFailure ListenFailureKind(int32_t error) {
    if (error == 10048) return TListenFailure::InUse;
    if (error == 10013) return TListenFailure::NeedsPrivilege;
    return TListenFailure::Other;
}

std::string TrayListenFailureText(int32_t error, int32_t port, int32_t offered) {
    return Fill(UiText(TextsFor(error).tray).c_str(), error, port, std::string(), offered);
}

std::string TraySwitchPortButtonText(int32_t offered) {
    return Fill(UiText("改用%2端口(&C)").c_str(), 0, 0, std::string(), offered);
}

std::string HeadlessListenFailureText(int32_t error, int32_t port, const std::string& program,
                                      int32_t offered) {
    return Fill(TextsFor(error).headless, error, port, program, offered);
}
