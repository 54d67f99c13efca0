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
    SendText("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
}

void THTTPClient::ReadTunnelReply() {
    const uint64_t serial = Serial_;
    TZSocket::DoRead();
    if (Serial_ != serial || !ExchangeActive_ || ErrorCode != 0 || Link_ != TLink::Tunnel) return;
    const std::string target = SecureHost_ + ":" + std::to_string(SecurePort_);
    const size_t end = ReceiveBuffer.find("\r\n\r\n");
    if (end == std::string::npos) {
        if (ReceiveBuffer.size() > kMaxTunnelHeadBytes) {
            FailLink("the proxy's answer to CONNECT " + target + " is not HTTP");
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
    if (!readable || code < 200 || code > 299) {
        FailLink("the proxy refused CONNECT " + target + ": " +
                 (readable ? status : "'" + statusLine + "'"));
        return;
    }
    if (ReceiveBuffer.size() > end + 4) {
        // Nothing may come from the far end before our first TLS word.
        FailLink("the proxy sent data after its answer to CONNECT " + target);
        return;
    }
    ReceiveBuffer.clear();
    ReceiveMode = 0;
    StartHandshake();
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
            FailLink(tls->FailureText());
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

void THTTPClient::FailLink(const std::string& why) {
    WriteLog(3, ThreadPrefix() + GetName() + ": " + why);
    ErrorCode = kTlsFailureError;
    FailExchange();
}
