// THTTPClient: starting a request, preparing the connection (direct or
// through a proxy), sending the head and the body, the peer's close, and
// the reports to the owner. Reading the response is in HttpResponse.cpp.
#include "httpCli/HttpCli.h"

#include <limits>

#include "httpCli/HttpText.h"

using httpcli::EqualsIgnoreCase;
using httpcli::StripLineEnds;

namespace {

// WinSock's "Connection timed out".
constexpr int32_t kErrTimedOut = 10060;

constexpr uint8_t kStatusSending = 13;  // ProgressStatus while the request goes out
constexpr uint8_t kStatusReading = 14;  // ProgressStatus while the response comes in
constexpr uint16_t kDefaultHttpPort = 80;
// Reads of what TLS holds when the peer closes; each takes up to 64 KB.
constexpr int kMaxDrainReads = 1 << 16;

}  // namespace

// The response side reads in large pieces: a message body arrives at the
// speed of the network, not a kilobyte per event.
constexpr size_t kResponsePieceBytes = 256 * 1024;
// And the server may send that much ahead from the first moment, instead of
// the kernel's small start that grows over many round trips: as much as a
// session holds for a slow mail client before it stops reading.
constexpr size_t kResponseWindowBytes = 1024 * 1024;

THTTPClient::THTTPClient() {
    Port = kDefaultHttpPort;
    ReceivePieceBytes = kResponsePieceBytes;
    ReceiveBufferBytes = kResponseWindowBytes;
    ProxyAuth.HeaderName = "Proxy-Authorization";
}

void THTTPClient::SetProxyCredentials(const std::string& user, const std::string& password) {
    // The owner hands them over before every request; only a change forgets
    // the proxy's challenge (which later requests answer ahead).
    if (user == ProxyAuth.AuthUser && password == ProxyAuth.AuthPassword) return;
    ProxyAuth.SetUserName(user);
    ProxyAuth.SetPassword(password);
}

THTTPClient::~THTTPClient() {
    // Nothing is reported from the destructor; a resend still queued goes
    // with its window.
    OnFinish = nullptr;
    OnData = nullptr;
    OnHeaders = nullptr;
    OnRedirect = nullptr;
    if (ResendWindow_ != 0) plat::DestroyWindow(ResendWindow_);
}

namespace {

constexpr uint32_t kMsgResend = plat::kMsgUser + 40;

}  // namespace

bool THTTPClient::ShouldResendOnNewConnection() const {
    // POST alone of the methods is not idempotent.
    return SentOnKeptConnection_ && !AnswerStarted_ && !ResentOnce_ && !HeadReceived &&
           MethodIndex != kMethodPost && !BodyStreamed();
}

void THTTPClient::ResendOnNewConnection() {
    if (!ResendPending_) return;
    ResendPending_ = false;
    WriteLog(4, ThreadPrefix() + GetName() + ": kept connection to " + Host +
                    " failed before an answer; request sent again on a new connection");
    if (Handle != plat::kInvalidSocket) CloseSocket();
    Reusable_ = false;
    PeerClosed_ = false;
    Resending_ = true;
    try {
        Resend(Url);
    } catch (...) {
        Resending_ = false;
        throw;
    }
    Resending_ = false;
}

// ---------------------------------------------------------------------------
// Starting a request
// ---------------------------------------------------------------------------

void THTTPClient::SendRequest(uint8_t methodIndex, const std::string& url,
                              const std::string& body) {
    if (methodIndex >= kMethodCount) throw EZError("Unknown request method");
    const TMethodInfo& method = kMethods[methodIndex];
    MethodIndex = methodIndex;
    Url = url;
    // Only the resend itself keeps the mark: every other request (a redirect
    // and an authentication retry included) may be resent once.
    ResentOnce_ = Resending_;
    // A request that waited for a drain and was never sent is replaced.
    SendAfterDrain_ = false;
    const TUrlParts parts = SplitUrl(StripLineEnds(url));
    std::string target = parts.Target();
    PrepareConnection(parts, target);
    SentOnKeptConnection_ = Handle != plat::kInvalidSocket;

    RequestBody.clear();
    MoveHeaderLine.clear();
    HeaderLines.Clear();
    RequestHeaders.ContentLength = 0;
    if (methodIndex == kMethodPost || method.IsWebDav) {
        if (methodIndex == kMethodMove) {
            MoveHeaderLine = StripLineEnds(body);
        } else if (!body.empty()) {
            if (body.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
                throw EZError("Request body too large");
            }
            RequestBody = body;
            RequestHeaders.ContentLength = static_cast<int32_t>(body.size());
        }
    }
    PrepareStreamedBody();
    if (method.IsWebDav) RequestHeaders.ContentType = "text/xml";
    RequestHeaders.WriteHeaders(HeaderLines);
    if (BodySource_ == TBodySource::Chunked) HeaderLines.Add("Transfer-Encoding: chunked");
    if (method.IsWebDav) HeaderLines.Insert(0, "Depth: " + std::to_string(Depth));
    if (methodIndex == kMethodMove) {
        HeaderLines.Insert(0, "Allow-Rename: t");
        if (!MoveHeaderLine.empty()) HeaderLines.Insert(0, MoveHeaderLine);
    }
    HeaderLines.Insert(0, std::string(method.Word) + " " + target + " HTTP/" +
                              kVersionTexts[VersionIndex == 0 ? 0 : 1]);
    // The answer covers the origin-form target, also when the request line
    // carries the absolute one for a proxy.
    const std::string authorization =
        Auth.AuthorizationStep(parts.Host, parts.Target(), method.Word);
    if (!authorization.empty()) HeaderLines.Add(authorization);
    // The proxy's credentials only for the proxy itself: a request inside
    // the tunnel reaches the server, which must never see them.
    ProxyTarget_.clear();
    if (!RequestHeaders.ProxyServer.empty() && !WantSecure_) {
        ProxyTarget_ = target;
        const std::string proxyLine = ProxyAuthorizationLine(target, method.Word);
        if (!proxyLine.empty()) HeaderLines.Add(proxyLine);
    }
    HeaderLines.Add("Host: " + HostHeader);

    BeginExchange();
    // The owner may hand over body pieces from now on; they wait for the head.
    if (BodyStreamed()) Phase = THttpPhase::SendingHead;
    if (Handle == plat::kInvalidSocket) {
        OpenConnection();
    } else if (Draining_) {
        // The connection still carries the rest of the last answer: the
        // request goes out once that is in (EndDrain).
        SendAfterDrain_ = true;
    } else {
        SendOnOpenConnection();
    }
}

void THTTPClient::OpenConnection() {
    PeerClosed_ = false;
    Tainted_ = false;
    Link_ = TLink::Plain;
    ConnectionKey_ = RouteKey_;
    Start();
}

void THTTPClient::SendOnOpenConnection() {
    // On the open connection the request goes out now; its answer is read
    // from the next turn of the loop, never inside this call, so the owner's
    // completion handler cannot run before SendRequest has returned to it
    // (with large reads a short answer would otherwise often be in and
    // complete already).
    struct TInline {
        bool& Flag;
        ~TInline() { Flag = false; }
    } inlineSend{SendingInline_ = true};
    DoConnect();
}

void THTTPClient::BeginExchange() {
    Reset();
    HeadReceived = false;
    Chunked = false;
    Body.Clear();
    BodyOctets_ = 0;
    ReadingPaused_ = false;
    WindowStart_ = plat::TickCount();
    WindowOctets_ = 0;
    ContentLengthKnown = false;
    BodyWithheld_ = false;
    Chunks_.Reset();
    ChunksClean_ = false;
    HeadSearchFrom_ = 0;
    BlankSearchFrom_ = 0;
    InterimHeadBytes_ = 0;
    AnswerStarted_ = false;
    // Whatever was still pending belonged to a connection that is gone.
    SendBuffer.clear();
    SendOffset = 0;
    SendQueue.clear();
    SendQueueBytes = 0;
    SendMode = 0;
    FailureReported_ = false;
    Failure = THttpFailure::None;
    FailureAtProxy = false;
    FailureStatus = 0;
    ExchangeActive_ = true;
    ++Serial_;
}

void THTTPClient::DropConnection() {
    const THttpReport saved = ReportContext_;
    ReportContext_ = THttpReport::ConnectionDropped;
    Disconnect();
    ReportContext_ = saved;
}

void THTTPClient::PrepareConnection(const TUrlParts& url, std::string& target) {
    const bool viaProxy = !RequestHeaders.ProxyServer.empty();
    // A URL without host stays with the server at hand, and so with its scheme.
    const bool secure = EqualsIgnoreCase(url.Host.empty() ? Scheme : url.Scheme, "HTTPS");
    // An open connection carries the next request only after a complete
    // response, and only while the server has neither closed it nor sent
    // anything unasked on it.
    // One whose rest of the last answer is still being read carries it once
    // that is in, unless the server has already let it wait too long.
    if (Handle != plat::kInvalidSocket && Draining_) {
        const std::string overdue = DrainOverdue();
        if (!overdue.empty()) EndDrain(false, overdue);
    }
    if (Handle != plat::kInvalidSocket) {
        if (PeerClosed_) {
            CloseSocket();  // its close was reported when it came
        } else if (!Draining_ && (!Reusable_ || Tainted_)) {
            DropConnection();
        }
    }
    Reusable_ = false;

    if (secure) {
        PrepareSecureConnection(url, viaProxy);
        return;
    }
    // A connection that carries TLS carries no plain request.
    if (Handle != plat::kInvalidSocket && !ConnectionKey_.empty()) DropConnection();
    WantSecure_ = false;
    WantTunnel_ = false;
    RouteKey_.clear();

    if (viaProxy) {
        const uint16_t proxyPort = static_cast<uint16_t>(RequestHeaders.ProxyPort & 0xFFFF);
        if (Handle != plat::kInvalidSocket &&
            (!EqualsIgnoreCase(Host, RequestHeaders.ProxyServer) || RemotePort != proxyPort)) {
            DropConnection();
        }
        Host = RequestHeaders.ProxyServer;
        RemotePort = proxyPort;
        // HostHeader keeps the port, so a URL without host goes to the
        // same authority as the one before it.
        if (!url.Host.empty()) HostHeader = HostHeaderValue(url.Scheme, url.Host, url.Port);
        if (!url.Scheme.empty()) Scheme = url.Scheme;
        RequestHeaders.Connection.clear();
        RequestHeaders.ExtraHeaders.SetHeader("Proxy-Connection", "Keep-Alive");
        VersionIndex = 0;
        target = (url.Scheme.empty() ? Scheme : url.Scheme) + "://" + HostHeader + target;
        return;
    }

    RequestHeaders.Connection = "Keep-Alive";
    if (!url.Host.empty()) {
        // A URL that names no port never matches the open connection.
        if (Handle != plat::kInvalidSocket &&
            (!EqualsIgnoreCase(url.Host, Host) || url.Port != static_cast<int32_t>(Port))) {
            DropConnection();
        }
        Host = url.Host;
        if (!url.Scheme.empty()) Scheme = url.Scheme;
    } else if (url.Port < 0) {
        // A URL without host (a relative redirect) stays with the server
        // at hand, on its port, even when its connection has been closed.
        HostHeader = HostHeaderValue(Scheme, Host, Port);
        return;
    }
    Port = url.Port >= 0 ? static_cast<uint16_t>(url.Port) : kDefaultHttpPort;
    RemotePort = Port;
    HostHeader = HostHeaderValue(Scheme, Host, Port);
}

// ---------------------------------------------------------------------------
// Sending
// ---------------------------------------------------------------------------

void THTTPClient::DoResolved() {
    if (!CheckError()) {
        Connect();
        CheckError();
    }
}

void THTTPClient::DoConnect() {
    TZSocket::DoConnect();
    if (!ExchangeActive_) return;
    if (WantSecure_ && Link_ != TLink::Secure) {
        // A new connection: the tunnel and the handshake come first.
        if (Link_ == TLink::Plain) OpenSecureLink();
        return;
    }
    SendHead();
}

void THTTPClient::SendHead() {
    ProgressStatus = kStatusSending;
    if (OnStatus) {
        TStatusEvent event = OnStatus;
        event(this, 0);
    }
    Phase = THttpPhase::SendingHead;
    SendText(HeaderLines.Text() + "\r\n");
}

void THTTPClient::DoWrite() {
    if (Link_ == TLink::Handshake) {
        if (ExchangeActive_) StepHandshake();
        return;
    }
    if (Link_ == TLink::Tunnel) {
        TZSocket::DoWrite();
        return;
    }
    // A TLS receive that had to write first goes on now.
    if (GetTransport() != nullptr && GetTransport()->WantsWrite() &&
        (Draining_ || (ExchangeActive_ && Phase == THttpPhase::Reading))) {
        DoRead();
    }
    const uint64_t serial = Serial_;
    TZSocket::DoWrite();
    if (Serial_ != serial || !ExchangeActive_ || Handle == plat::kInvalidSocket) return;
    if (Phase == THttpPhase::SendingHead) {
        if (PendingSendBytes() > 0) return;  // the rest goes at the next writable event
        if (BodyStreamed()) {
            SendWaitingBody();
        } else if (!RequestBody.empty()) {
            Phase = THttpPhase::SendingBody;
            SendText(RequestBody);
        } else {
            StartReading();
        }
    } else if (Phase == THttpPhase::SendingBody) {
        if (BodyStreamed()) {
            BodySent();
        } else if (SendMode == 0) {
            StartReading();
        }
    }
}

void THTTPClient::StartReading() {
    ProgressStatus = kStatusReading;
    if (OnStatus) {
        TStatusEvent event = OnStatus;
        event(this, 0);
    }
    Phase = THttpPhase::Reading;
    if (!SendingInline_) {
        StartReceive();
        return;
    }
    ReceiveMode = 1;
    ReceiveBuffer.clear();
    if (Window != 0 && Handle != plat::kInvalidSocket)
        plat::PostMessage(Window, kMsgSocket, static_cast<plat::WParam>(Handle),
                          static_cast<plat::LParam>(plat::kEventRead));
}

// ---------------------------------------------------------------------------
// The peer's close and the reports
// ---------------------------------------------------------------------------

void THTTPClient::DoClose() {
    const uint64_t serial = Serial_;
    // Disconnect closes the handle before it runs DoClose; the peer's close
    // arrives with the handle still open.
    const bool byPeer = Handle != plat::kInvalidSocket;
    if (Draining_) {
        if (byPeer) {
            // The rest of the last answer will not come: nothing of an
            // exchange is lost, only the connection, and a request waiting
            // for it takes a new one.
            EndDrain(false, "closed by the server before the rest of an answer");
            return;
        }
        // Closed by this side, or by a failure whose report follows (which
        // sends a waiting request again on a new connection).
        Draining_ = false;
        SendAfterDrain_ = false;
    }
    if (byPeer) PeerClosed_ = true;
    // What TLS still holds came before the close: it is read first, and may
    // complete the response (which then closes the connection itself).
    for (int round = 0; byPeer && round < kMaxDrainReads && GetTransport() != nullptr &&
                        GetTransport()->HasBuffered() && StillReading(serial);
         ++round) {
        DoRead();
    }
    if (byPeer && (Serial_ != serial || Handle == plat::kInvalidSocket)) return;
    // Only an orderly close ends a body that runs up to the close; a reset
    // comes through the error chain with ErrorCode set.
    bool endsBody = byPeer && ErrorCode == 0 && ExchangeActive_ && Phase == THttpPhase::Reading &&
                    HeadReceived && !Chunked && !ContentLengthKnown;
    if (endsBody && GetTransport() != nullptr && !GetTransport()->PeerClosed()) {
        // Over TLS only close_notify ends such a body: a bare TCP close can
        // be made by anyone on the path (RFC 8446 section 6.1), so what came
        // is a truncated body, and the exchange fails as for a reset.
        endsBody = false;
        WriteLog(3, ThreadPrefix() + GetName() + ": " + SecureHost_ + ":" +
                        std::to_string(SecurePort_) +
                        " closed the connection without TLS close_notify after " +
                        std::to_string(BodyOctets_) +
                        " octets of a body without length; response incomplete");
    }
    const THttpReport saved = ReportContext_;
    if (endsBody) ReportContext_ = THttpReport::BeforeCompletion;
    TZSocket::DoClose();
    ReportContext_ = saved;
    if (Serial_ != serial) return;  // the owner has started another request
    if (endsBody && StillReading(serial)) {
        CompleteResponse(false);
        return;
    }
    if (byPeer && Handle != plat::kInvalidSocket && PeerClosed_) CloseSocket();
}

void THTTPClient::Finish(uint8_t reason) {
    if (reason == kReasonNetworkError && ReportContext_ == THttpReport::None && ExchangeActive_ &&
        !FailureReported_ && ShouldResendOnNewConnection()) {
        // The rest of this failure's chain is swallowed as a repeat; the
        // owner hears only how the new attempt ends.
        FailureReported_ = true;
        ResendPending_ = true;
        if (ResendWindow_ == 0) {
            ResendWindow_ = plat::CreateWindow(
                [this](plat::Window, uint32_t message, plat::WParam, plat::LParam) {
                    if (message == kMsgResend) ResendOnNewConnection();
                    return plat::LResult{0};
                });
        }
        if (ResendWindow_ != 0 && plat::PostMessage(ResendWindow_, kMsgResend, 0, 0)) return;
        ResendPending_ = false;
        FailureReported_ = false;
    }
    THttpReport kind;
    if (reason == kReasonCompleted) {
        kind = THttpReport::Completed;
    } else if (ReportContext_ != THttpReport::None) {
        kind = ReportContext_;
    } else {
        kind = ExchangeActive_ ? THttpReport::Failed : THttpReport::ConnectionDropped;
    }
    if (kind != THttpReport::Completed) {
        // The error chain finishes twice for one failure (in Disconnect and
        // again in CheckError); the owner hears of it once.
        if (FailureReported_) return;
        FailureReported_ = true;
    }
    if (kind == THttpReport::Completed || kind == THttpReport::Failed) {
        ExchangeActive_ = false;
        Phase = THttpPhase::Done;
        // A drain reads on after the exchange.
        ReceiveMode = Draining_ ? 1 : 0;
    }
    LastReport = kind;
    if (kind == THttpReport::Failed) NoteSocketFailure(reason);
    if (!Finished) {
        TZSocket::Finish(reason);
    } else if (OnFinish) {
        TFinishEvent event = OnFinish;
        event(this, reason);
    }
}

bool THTTPClient::CheckStall() {
    if (Draining_) {
        // A request waiting for the rest of the last answer is not failed
        // when that rest stops coming: it goes out on a new connection.
        const std::string overdue = DrainOverdue();
        if (!overdue.empty()) EndDrain(false, overdue);
        if (Draining_) return false;
    }
    // Paused, nobody waits for the server: we do not read what it sends.
    if (!ExchangeActive_ || ReadingPaused_) return false;
    // A streamed body that waits for the owner's next piece: the server is
    // not the one that is late.
    if (BodyStreamed() && !BodyEnded_ && BodyBacklogBytes() == 0 &&
        (Phase == THttpPhase::SendingHead || Phase == THttpPhase::SendingBody) &&
        Handle != plat::kInvalidSocket && Link_ != TLink::Handshake && Link_ != TLink::Tunnel)
        return false;
    const uint32_t now = plat::TickCount();
    // LastActivity moves with every event of the connection (and when the
    // request started or reading resumed), so this is the time the server
    // has been silent.
    const uint32_t silentSeconds = (now - LastActivity) / 1000;
    if (static_cast<int64_t>(silentSeconds) >= static_cast<int64_t>(StallTimeout)) {
        AbandonExchange("no answer from " + Host + " for " + std::to_string(silentSeconds) + " s");
        return true;
    }
    const uint32_t windowSeconds = (now - WindowStart_) / 1000;
    if (static_cast<int64_t>(windowSeconds) < static_cast<int64_t>(RateWindowSeconds)) {
        return false;
    }
    if (WindowOctets_ < MinWindowOctets) {
        AbandonExchange("answer from " + Host + " too slow: " + std::to_string(WindowOctets_) +
                        " octets in " + std::to_string(windowSeconds) + " s, less than " +
                        std::to_string(MinWindowOctets));
        return true;
    }
    WindowStart_ = now;
    WindowOctets_ = 0;
    return false;
}

void THTTPClient::NoteSocketFailure(uint8_t reason) {
    if (Failure != THttpFailure::None) return;
    // Until the connection stands, every error belongs to the way to whoever
    // it goes to: the proxy when there is one.
    const bool connecting = State != kStateConnected;
    switch (ErrorCode) {
        case plat::kErrHostNotFound:
        case plat::kErrTryAgain:
        case plat::kErrNoData:
            Failure = THttpFailure::HostNotFound;
            break;
        case plat::kErrConnRefused:
            Failure = THttpFailure::ConnectionRefused;
            break;
        case kErrTimedOut:
            Failure = THttpFailure::TimedOut;
            break;
        default:
            Failure =
                reason == kReasonTimeout ? THttpFailure::TimedOut : THttpFailure::ConnectionBroken;
            break;
    }
    FailureAtProxy = connecting && !RequestHeaders.ProxyServer.empty() &&
                     Failure != THttpFailure::ConnectionBroken;
}

void THTTPClient::AbandonExchange(const std::string& why) {
    WriteLog(3, ThreadPrefix() + GetName() + ": " + why + "; request abandoned");
    Failure = THttpFailure::TimedOut;
    ReceiveMode = 0;
    Phase = THttpPhase::Done;
    Reusable_ = false;
    CloseSocket();
    Finish(kReasonTimeout);
}

void THTTPClient::StopExchange() {
    if (!ExchangeActive_) return;
    ReceiveMode = 0;
    Phase = THttpPhase::Done;
    Reusable_ = false;
    CloseSocket();
    RedirectCount = 0;
    Auth.AuthRetries = 0;
    ProxyAuth.AuthRetries = 0;
    Finish(kReasonCompleted);
}
