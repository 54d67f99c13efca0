/*
 * Turns a failed log-in into a fault value, and that value into the two texts shown for it.
 * ClientLoginFault and StatusLoginFault read the HTTP client's fields and copy what they need into
 * the fault, so it stays valid after the client changes or goes. LoginFailureText later finds the
 * cause's row in a constant table and lets Fill put the user name, step, status and host into both
 * texts. Nothing here keeps state between calls.
 */
#include "POP3SO/LoginFailureText.h"

#include "httpCli/HttpUrl.h"
#include "Option/UiText.h"

namespace {

// In both texts %u stands for the user name, %s for the log-in step, %n for
// the HTTP status and %h for the host. Only the wrong password's texts speak
// of the password: a client that reads "password" or "log in" in a reply to
// PASS asks the user for a new password, which helps with nothing else.
struct TFailureRow {
    TLoginFailure Why;
    const char* Reply;
    // Goes through UiText before Fill, so a placeholder takes effect only if UiText's result still
    // holds it.
    const char* Words;
};

// Found by cause, so the order of rows is free, but the first match wins. A row may use %n or %h
// only if the fault built for its cause carries that value; otherwise the text shows 0 or a gap.
constexpr TFailureRow kFailureRows[] = {
    {TLoginFailure::BadCredentials,
     "User log in failed (maybe user %u not exists or password incorrect)", "用户名或密码错误"},
    {TLoginFailure::ProxyRefused, "Proxy authentication failed",
     "代理服务器不接受代理用户名或密码 (HTTP 407): 检查代理服务器设置中的用户名和密码"},
    {TLoginFailure::NoInbox, "Mail server answered without an inbox",
     "邮件服务器的回答中没有收件箱: 检查 HTTPMail 服务器地址是否指向 HTTPMail 网关"},
    {TLoginFailure::StepRefused, "Mail server refused the %s (HTTP %n)",
     "邮件服务器拒绝了请求 (HTTP %n): 检查 HTTPMail 服务器地址"},
    {TLoginFailure::ServerError, "Mail server error at the %s (HTTP %n)",
     "邮件服务器出错 (HTTP %n): 稍后再试; 一直如此时检查 HTTPMail 服务器地址"},
    {TLoginFailure::ConnectionRefused, "Mail server connection failed: connection refused",
     "无法连接到邮件服务器 (连接被拒绝): 检查 HTTPMail 服务器地址"},
    {TLoginFailure::HostNotFound, "Mail server connection failed: host not found",
     "找不到主机 %h: 检查服务器地址的拼写和网络"},
    {TLoginFailure::TimedOut, "Mail server connection failed: timed out",
     "邮件服务器没有应答 (超时): 检查网络和 HTTPMail 服务器地址"},
    {TLoginFailure::ConnectionLost, "Mail server connection failed: connection lost",
     "与邮件服务器的连接中断: 稍后再试, 并检查网络"},
    {TLoginFailure::CertUnknownIssuer, "Mail server certificate not trusted: unknown CA",
     "服务器证书不受信任 (签发机构未知): 在\"服务器\"页设置受信任的 CA 证书文件"},
    {TLoginFailure::CertHostMismatch, "Mail server certificate not trusted: wrong host name",
     "服务器证书不受信任 (证书不是主机 %h 的): 检查 HTTPMail 服务器地址中的主机名"},
    {TLoginFailure::CertExpired, "Mail server certificate not trusted: expired",
     "服务器证书不受信任 (已过期或尚未生效): 检查本机的日期和时间, 或请服务商更新证书"},
    {TLoginFailure::CertRejected, "Mail server certificate not trusted",
     "服务器证书不受信任: 日志中写有原因"},
    {TLoginFailure::TlsFailed, "Mail server TLS handshake failed",
     "与邮件服务器的 TLS 握手失败: 检查该地址是否提供 https"},
    {TLoginFailure::LeftHttps, "Mail server turned from https to plain http; refused",
     "邮件服务器要求从 https 改用不加密的 http, 已拒绝: 检查 HTTPMail 服务器地址"},
    {TLoginFailure::ProxyUnreachable, "Proxy server connection failed",
     "无法连接到代理服务器 %h: 检查代理服务器设置"},
    {TLoginFailure::ProxyDenied, "Proxy server refused the connection (HTTP %n)",
     "代理服务器拒绝连接 (HTTP %n): 检查代理服务器设置"},
};

// Works in one pass and never rescans what it inserts, so a user name such as "a%h" comes out
// unchanged. With step "folder list" and status 404, "refused the %s (HTTP %n)" becomes "refused
// the folder list (HTTP 404)".
std::string Fill(const char* format, const TLoginFault& fault, const std::string& user) {
    std::string out;
    for (const char* p = format; *p != '\0'; ++p) {
        // A percent sign at the very end is copied as it is; stepping over it would carry p past
        // the terminator.
        if (*p != '%' || p[1] == '\0') {
            out += *p;
            continue;
        }
        switch (*++p) {
            case 'u':
                out += user;
                break;
            case 's':
                out += fault.Step.empty() ? std::string("log-in") : fault.Step;
                break;
            case 'n':
                out += std::to_string(fault.HttpStatus);
                break;
            case 'h':
                out += fault.Host;
                break;
            // An unknown letter keeps its percent sign, so "%%" stays two characters.
            default:
                out += '%';
                out += *p;
                break;
        }
    }
    return out;
}

}  // namespace

TLoginFailureText LoginFailureText(const TLoginFault& fault, const std::string& user) {
    for (const TFailureRow& row : kFailureRows) {
        // Fill copies into its own string within this statement, so a temporary returned by UiText
        // lives long enough.
        if (row.Why == fault.Why)
            return {Fill(row.Reply, fault, user), Fill(UiText(row.Words).c_str(), fault, user)};
    }
    // Every cause has its row; this is for a value that is none of them.
    return {"Mail server connection failed", UiText("无法连接到邮件服务器")};
}

namespace {

TLoginFailure NetworkCause(THttpFailure failure) {
    switch (failure) {
        case THttpFailure::ConnectionRefused:
            return TLoginFailure::ConnectionRefused;
        case THttpFailure::HostNotFound:
            return TLoginFailure::HostNotFound;
        case THttpFailure::TimedOut:
            return TLoginFailure::TimedOut;
        case THttpFailure::CertUnknownIssuer:
            return TLoginFailure::CertUnknownIssuer;
        case THttpFailure::CertHostMismatch:
            return TLoginFailure::CertHostMismatch;
        case THttpFailure::CertExpired:
            return TLoginFailure::CertExpired;
        case THttpFailure::CertRejected:
            return TLoginFailure::CertRejected;
        case THttpFailure::TlsFailed:
            return TLoginFailure::TlsFailed;
        case THttpFailure::LeftTls:
            return TLoginFailure::LeftHttps;
        case THttpFailure::ProxyRefused:
            return TLoginFailure::ProxyDenied;
        // Neither value names a closer cause, so both end as ConnectionLost.
        case THttpFailure::None:
        case THttpFailure::ConnectionBroken:
            break;
    }
    return TLoginFailure::ConnectionLost;
}

}  // namespace

TLoginFault ClientLoginFault(const THTTPClient& client, const std::string& step) {
    const std::string& proxy = client.RequestHeaders.ProxyServer;
    // Tested before FailureAtProxy, so a proxy that answered is reported with its status: 407
    // blames the credentials, while 403 gives ProxyDenied.
    if (client.Failure == THttpFailure::ProxyRefused) {
        const bool credentials = client.FailureStatus == 407;
        return TLoginFault(credentials ? TLoginFailure::ProxyRefused : TLoginFailure::ProxyDenied,
                           step, client.FailureStatus, proxy);
    }
    // Whatever went wrong on the way to the proxy, the text names the proxy and not the mail host.
    if (client.FailureAtProxy) return TLoginFault(TLoginFailure::ProxyUnreachable, step, 0, proxy);
    // The status is 0 because no text reached from here shows %n; the host fills %h.
    return TLoginFault(NetworkCause(client.Failure), step, 0, SplitUrl(client.Url).Host);
}

TLoginFault StatusLoginFault(const THTTPClient& client, const std::string& step) {
    const int32_t status = client.StatusCode;
    // 503 gives ServerError, 404 gives StepRefused. The host stays empty, as neither text uses %h.
    return TLoginFault(
        status >= 500 && status <= 599 ? TLoginFailure::ServerError : TLoginFailure::StepRefused,
        step, status);
}
