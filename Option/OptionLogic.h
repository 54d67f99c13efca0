// What the Options sheet decides, apart from any toolkit: the pages, their
// texts, which help page fits each, how each page's fields come from the
// settings record and go back into it, the checks on OK and their messages,
// the sheet-open flag, and the About box's texts. The Qt sheet and the
// Win32 property sheet only draw these and forward what the user typed.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "Option/Help.h"
#include "Option/Settings.h"

class TMessagePrompter;

inline constexpr const char* kOptionSheetCaption = "Larkpen-Vazivod Ovida: 选项";

// The warning shown for a port outside 1 to 65535, the range accepted.
inline constexpr const char* kPortWarningText = "端口请选择一个1到65535之间的数字！";
inline constexpr const char* kPortWarningCaption = "警告";
// The SMTP port's own warning: 0 is allowed there (no SMTP service).
inline constexpr const char* kSmtpPortWarningText =
    "SMTP端口请选择一个0到65535之间的数字！(0 表示不提供发送)";

// The trusted CA file, checked on OK and before a connection test; %s is the
// file's name as typed.
inline constexpr const char* kCAFileMissingText = "找不到受信任的 CA 证书文件: %s";
inline constexpr const char* kCAFileFolderText = "受信任的 CA 证书文件是一个文件夹, 不是文件: %s";
inline constexpr const char* kCAFileUnreadableText = "无法读取受信任的 CA 证书文件: %s";
inline constexpr const char* kCAFileNoCertificateText =
    "受信任的 CA 证书文件中没有 PEM 格式的证书 (-----BEGIN CERTIFICATE-----): %s";

// The edit for the HTTPMail URL holds at most this many characters.
inline constexpr size_t kMaxUrlChars = 511;

enum TOptionPageIndex : int {
    kPortPageIndex = 0,
    kServerPageIndex = 1,
    kOtherPageIndex = 2,
    kOptionPageCount = 3,
};

struct TOptionPageInfo {
    const char* Title;     // the tab
    const char* Template;  // the Windows dialog template
    const char* HelpPage;  // for ShowHelp
};
inline constexpr std::array<TOptionPageInfo, kOptionPageCount> kOptionPages = {{
    {"端口", "POP3Port", kPortHelpPage},
    {"服务器", "HttpServer", kOtherHelpPage},
    {"其它", "Other", kOtherHelpPage},
}};

// The texts of the pages' controls, in page order.
namespace option_text {
inline constexpr const char* kPortNote =
    "注意: 如果本程序与其它程序发生端口冲突,请更改此处POP3端口设置. "
    "同时,需要在 Larkpen 相应的帐号设置中将POP3端口更改为与此处相同的端口,"
    "才能正确收取信件.";
inline constexpr const char* kPortGroup = "&POP3 端口";
inline constexpr const char* kPortRange =
    "( 默认设置: 110 )  如果需要更改,请选择 1 到 65535 之间的一个数字. "
    "1024以下的端口需要管理员权限, 普通用户可以使用例如 1110.";
inline constexpr const char* kSmtpPortGroup = "&SMTP 端口 (发送邮件)";
inline constexpr const char* kSmtpPortRange =
    "( 默认设置: 25, 0 表示不提供发送 )  25端口需要管理员权限时自动改用 1025.";
inline constexpr const char* kAllowRemote = "允许其他计算机连接";
inline constexpr const char* kAllowRemoteTip =
    "不选时只接受本机的连接. 选中后局域网中的其他计算机也可以使用本程序, "
    "密码将以明文在网络上传送.";
inline constexpr const char* kServerGroup = "&HTTP邮件服务器";
inline constexpr const char* kDefaultServer = "默认(&D)";
inline constexpr const char* kTrustedCAFile = "受信任的CA证书文件(&C):";
inline constexpr const char* kBrowseCAFile = "浏览...";
inline constexpr const char* kChooseCAFile = "选择受信任的 CA 证书文件";
inline constexpr const char* kCAFileFilter = "PEM 证书 (*.pem *.crt *.cer);;所有文件 (*)";
inline constexpr const char* kUseProxy = "使用代理服务器(&X)";
inline constexpr const char* kProxyGroup = "代理服务器设置";
inline constexpr const char* kProxyHost = "服务器(&S):";
inline constexpr const char* kProxyPort = "端口(&P):";
inline constexpr const char* kProxyUser = "用户名(&U):";
inline constexpr const char* kProxyPassword = "密码(&W):";
inline constexpr const char* kFirstStartNote =
    "请先设置 HTTPMail 服务器地址: 本程序默认的服务地址已不再应答. "
    "填好后按\"测试连接\"检查它, 再按\"确定\".";
inline constexpr const char* kTestConnection = "测试连接";
inline constexpr const char* kTestCaption = "测试连接";
inline constexpr const char* kTestNote =
    "用页上填写的服务器地址、代理服务器和 CA 证书文件 (尚未保存) 登录一次, "
    "并读取收件箱. 用户名和密码只用于这次测试, 不会保存.";
inline constexpr const char* kTestUser = "用户名(&U):";
inline constexpr const char* kTestPassword = "密码(&W):";
inline constexpr const char* kTestStart = "开始测试(&T)";
inline constexpr const char* kTestClose = "关闭";
inline constexpr const char* kOtherGroup = "其它";
inline constexpr const char* kUnreadOnly = "不收取已读邮件(&N)";
inline constexpr const char* kAutoStart = "系统启动时自动运行(&A)";
inline constexpr const char* kOk = "确定";
inline constexpr const char* kCancel = "取消";
inline constexpr const char* kHelp = "帮助";
}  // namespace option_text

// What the controls of each page hold, as the user sees them.
struct TPortFields {
    std::string Port;
    bool AllowRemote = false;
    std::string SMTPPort;
    bool operator==(const TPortFields&) const = default;
};
struct TServerFields {
    std::string Server;
    std::string TrustedCAFile;
    bool UseProxy = false;
    std::string ProxyHost;
    std::string ProxyPort;
    std::string ProxyUser;
    std::string ProxyPassword;
    bool operator==(const TServerFields&) const = default;
};
struct TOtherFields {
    bool CheckUnreadOnly = false;
    bool AutoStart = false;
    std::string Language = {};  // a value of kLanguageChoices
    bool operator==(const TOtherFields&) const = default;
};
struct TOptionFields {
    TPortFields Port;
    TServerFields Server;
    TOtherFields Other;
    bool operator==(const TOptionFields&) const = default;
};

// The controls a page fills from the record when it is first shown: the
// ports as unsigned decimals, a proxy port of 0 as an empty edit.
TOptionFields FieldsFrom(const THttpServerSetting& s);

// The edit that takes the focus after a refusal.
enum class TOptionControl { None, Port, ProxyPort, TrustedCAFile, SMTPPort };

// What the trusted CA file's field names.
enum class TCAFileCheck { Usable, Missing, Folder, Unreadable, NoCertificate };
// An empty name is usable (no file of our own); otherwise the file must be
// there, readable, and hold at least one PEM certificate.
TCAFileCheck CheckTrustedCAFile(const std::string& path);
// The warning for a check that is not Usable ("" for Usable).
std::string CAFileWarning(TCAFileCheck check, const std::string& path);

struct TPageVerdict {
    bool Accepted = true;
    TOptionControl Focus = TOptionControl::None;
};

// Writes page `page`'s fields into `s`. A refused port or CA file shows the warning
// (a box without owner) and leaves the fields written before it in `s`
// (on the port page: the POP3 port and the remote switch, then the SMTP
// port, where 0 is allowed).
// The server page also hands a new proxy password to the secret store.
TPageVerdict ApplyPage(int page, const TOptionFields& fields, THttpServerSetting& s,
                       TMessagePrompter& prompter);

// The record a connection test goes by: s (the stored record) with the
// server page's fields as typed, checked as OK checks them (a refused proxy
// port shows the same warning). Nothing is stored, and a proxy password
// goes to no secret store.
TPageVerdict SettingsForTest(const TServerFields& fields, THttpServerSetting& s,
                             TMessagePrompter& prompter);

struct TSheetVerdict {
    int RefusingPage = -1;  // -1: every shown page accepted
    TOptionControl Focus = TOptionControl::None;
};
// OK on the sheet: the pages shown so far write their fields in page order
// (a page never shown changes nothing); the first that refuses stops the
// rest and keeps the sheet open on itself.
TSheetVerdict ApplyShownPages(const std::array<bool, kOptionPageCount>& shown,
                              const TOptionFields& fields, TMessagePrompter& prompter);

// The first start, when no settings have been saved yet (so the default URL
// stands in, and it no longer answers): the sheet opens on the server page
// with kFirstStartNote above the URL.
bool IsFirstStart();

// The page the sheet opens on: `requested` when it is one, else the first.
int StartPageIndex(int requested);
// The help page for page `page` (the port page's for a page out of range).
const char* HelpPageFor(int page);

// Reads an edit's text as an unsigned decimal number: surrounding spaces are
// allowed, anything else that is not a digit, and a number beyond 32 bits,
// read as 0.
uint32_t ReadUnsigned(const std::string& text);

// One sheet at a time: Enter is false while another is showing.
bool EnterOptionSheet();
void LeaveOptionSheet();
// True while a sheet is showing.
bool OptionSheetOpen();

// The About box.
inline constexpr const char* kAboutCaption = "关于";
inline constexpr const char* kAboutProgramName = "Larkpen-Vazivod Ovida";
inline constexpr const char* kAboutLine = "在本机以 POP3 方式收取 Hotmail 网页邮件 (HTTPMail).";
// "版本 " and the program's version.
std::string AboutVersionLine();
