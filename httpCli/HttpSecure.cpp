// THTTPClient over TLS: the route of an https request (directly, or through
// the proxy in a CONNECT tunnel), the proxy's answer to CONNECT, and the TLS
// handshake, each step run from the socket's events like the rest of the
// exchange. Once the session stands the request goes out as in direct mode
// and TZSocket's transport carries every byte.
#include <cctype>
#include <memory>

#include "ZSocket/ZTls.h"
#include "httpCli/HttpCli.h"
#include "httpCli/HttpText.h"

namespace {

constexpr uint16_t kDefaultHttpsPort = 443;
// A proxy's answer to CONNECT that has not ended within this is no answer.
constexpr size_t kMaxTunnelHeadBytes = 64 * 1024;

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

THttpFailure CauseOf(plat::TlsCertFault fault) {
    switch (fault) {
        case plat::TlsCertFault::None:
            return THttpFailure::TlsFailed;
        case plat::TlsCertFault::UnknownIssuer:
            return THttpFailure::CertUnknownIssuer;
        case plat::TlsCertFault::HostMismatch:
            return THttpFailure::CertHostMismatch;
        case plat::TlsCertFault::Expired:
        case plat::TlsCertFault::NotYetValid:
            return THttpFailure::CertExpired;
        case plat::TlsCertFault::Other:
            break;
    }
    return THttpFailure::CertRejected;
}

}  // namespace

void THTTPClient::PrepareSecureConnection(const TUrlParts& url, bool viaProxy) {
    // A URL without host stays with the https server at hand.
    const std::string host = url.Host.empty() ? SecureHost_ : url.Host;
    const uint16_t port = url.Port >= 0      ? static_cast<uint16_t>(url.Port)
                          : url.Host.empty() ? SecurePort_
                                             : kDefaultHttpsPort;
    const uint16_t proxyPort = static_cast<uint16_t>(RequestHeaders.ProxyPort & 0xFFFF);
    std::string key = "https://" + Lower(host) + ":" + std::to_string(port);
    if (viaProxy)
        key += " via " + Lower(RequestHeaders.ProxyServer) + ":" + std::to_string(proxyPort);
    // The open connection serves only the same server by the same route.
    if (Handle != plat::kInvalidSocket && key != ConnectionKey_) DropConnection();

    RouteKey_ = key;
    WantSecure_ = true;
    WantTunnel_ = viaProxy;
    SecureHost_ = host;
    SecurePort_ = port;
    if (!url.Scheme.empty()) Scheme = url.Scheme;
    HostHeader = HostHeaderValue("https", host, port);
    // Inside the tunnel the request is the one of direct mode.
    RequestHeaders.Connection = "Keep-Alive";
    if (viaProxy) {
        Host = RequestHeaders.ProxyServer;
        RemotePort = proxyPort;
    } else {
        Host = host;
        Port = port;
        RemotePort = port;
    }
}

void THTTPClient::OpenSecureLink() {
    if (!WantTunnel_) {
        StartHandshake();
        return;
    }
    Link_ = TLink::Tunnel;
    const std::string target = SecureHost_ + ":" + std::to_string(SecurePort_);
    ReceiveBuffer.clear();
    ReceiveMode = 1;
    // The CONNECT carries the proxy's credentials alone: the server's go
    // inside the tunnel, to the server.
    std::string line;
    try {
        line = ProxyAuthorizationLine(target, "CONNECT");
    } catch (const EZError& e) {
        FailLink("the proxy's challenge for CONNECT " + target + " is not answered: " + e.what(),
                 THttpFailure::ProxyRefused, true, 407);
        return;
    }
    SendText("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n" +
             (line.empty() ? std::string() : line + "\r\n") + "\r\n");
}

void THTTPClient::ReadTunnelReply() {
    const uint64_t serial = Serial_;
    TZSocket::DoRead();
    if (Serial_ != serial || !ExchangeActive_ || ErrorCode != 0 || Link_ != TLink::Tunnel) return;
    const std::string target = SecureHost_ + ":" + std::to_string(SecurePort_);
    const size_t end = ReceiveBuffer.find("\r\n\r\n");
    if (end == std::string::npos) {
        if (ReceiveBuffer.size() > kMaxTunnelHeadBytes) {
            FailLink("the proxy's answer to CONNECT " + target + " is not HTTP",
                     THttpFailure::ConnectionBroken, true);
        }
        return;
    }
    const std::string statusLine = ReceiveBuffer.substr(0, ReceiveBuffer.find("\r\n"));
    const size_t space = statusLine.find(' ');
    const std::string status =
        space == std::string::npos ? std::string() : statusLine.substr(space + 1);
    uint64_t code = 0;
    const bool readable = statusLine.compare(0, 5, "HTTP/") == 0 &&
                          httpcli::ParseDecimal(status.substr(0, status.find(' ')), 999, code);
    if (readable && code == 407) {
        TunnelChallenged(statusLine, status, ReceiveBuffer.substr(0, end));
        return;
    }
    if (!readable || code < 200 || code > 299) {
        FailLink("the proxy refused CONNECT " + target + ": " +
                     (readable ? status : "'" + statusLine + "'"),
                 readable ? THttpFailure::ProxyRefused : THttpFailure::ConnectionBroken, true,
                 readable ? static_cast<int32_t>(code) : 0);
        return;
    }
    if (ReceiveBuffer.size() > end + 4) {
        // Nothing may come from the far end before our first TLS word.
        FailLink("the proxy sent data after its answer to CONNECT " + target,
                 THttpFailure::ConnectionBroken, true);
        return;
    }
    ReceiveBuffer.clear();
    ReceiveMode = 0;
    StartHandshake();
}

void THTTPClient::TunnelChallenged(const std::string& statusLine, const std::string& status,
                                   const std::string& head) {
    const std::string target = SecureHost_ + ":" + std::to_string(SecurePort_);
    const size_t firstEnd = head.find("\r\n");
    TIdHeaderList lines;
    if (firstEnd != std::string::npos) lines.SetText(head.substr(firstEnd + 2));
    std::string challenges;
    TIdHeaderList rest = lines;
    for (int i = rest.IndexOfHeader("Proxy-Authenticate"); i >= 0;
         i = rest.IndexOfHeader("Proxy-Authenticate")) {
        const std::string more = rest.GetHeader("Proxy-Authenticate");
        if (!more.empty()) challenges += (challenges.empty() ? "" : ", ") + more;
        rest.RemoveContinuations(i);
        rest.Delete(i);
    }
    ReceiveBuffer.clear();
    ReceiveMode = 0;
    // The 407's body would have to be read out before the next CONNECT on
    // this connection: the answer goes on a new one.
    CloseSocket();
    Reusable_ = false;
    if (ProxyRetryStep(challenges, target, "CONNECT", "CONNECT " + target)) {
        Resend(Url);
        return;
    }
    // The exchange completes with the proxy's status, as a plain request's
    // 407 does, so that the owner can say that the proxy refused.
    StatusCode = 407;
    StatusText = status;
    ResponseVersion = statusLine.size() > 5 ? statusLine.substr(5, 3) : std::string();
    try {
        ResponseHeaders.ReadHeaders(lines);
    } catch (const EZError&) {
        // A malformed Content-Range of a refusal changes nothing.
    }
    Body.Clear();
    HeadReceived = true;
    Phase = THttpPhase::Done;
    Link_ = TLink::Plain;
    RedirectCount = 0;
    Auth.AuthRetries = 0;
    ProxyAuth.AuthRetries = 0;
    Finish(kReasonCompleted);
}

void THTTPClient::StartHandshake() {
    Link_ = TLink::Handshake;
    SetTransport(std::make_unique<TTlsTransport>(Handle, SecureHost_, SecurePort_, TrustedCAFile));
    StepHandshake();
}

void THTTPClient::StepHandshake() {
    auto* tls = dynamic_cast<TTlsTransport*>(GetTransport());
    if (tls == nullptr) return;
    switch (tls->Handshake()) {
        case TTlsStep::Failed:
            FailLink(tls->FailureText(), CauseOf(tls->CertificateFault()));
            return;
        case TTlsStep::Done:
            Link_ = TLink::Secure;
            WriteLog(4, ThreadPrefix() + GetName() + ": TLS session with " + SecureHost_ + ":" +
                            std::to_string(SecurePort_) + ": " + tls->Description());
            UpdateWriteEvents();
            SendHead();
            return;
        case TTlsStep::WantRead:
        case TTlsStep::WantWrite:
            // Writable events are asked for exactly while the handshake
            // waits to write.
            UpdateWriteEvents();
            return;
    }
}

void THTTPClient::FailLink(const std::string& why, THttpFailure cause, bool atProxy,
                           int32_t status) {
    WriteLog(3, ThreadPrefix() + GetName() + ": " + why);
    Failure = cause;
    FailureAtProxy = atProxy;
    FailureStatus = status;
    ErrorCode = kTlsFailureError;
    FailExchange();
}
