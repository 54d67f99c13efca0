// THTTPClient: an event-driven HTTP/1.x client on TZSocket. One request at a
// time for one owner, on the owner's thread: it sends the request (directly
// or through an HTTP proxy), reads the response head and body (by length,
// chunked, or up to the peer's close), follows redirects, answers
// authentication challenges (HttpMisc/HttpAuth.h) and reports the end of each
// exchange through Finish and the owner's OnFinish.
//
// https URLs go over TLS (ZSocket/ZTls.h), to the URL's port (443 when it
// names none): directly, or through the proxy in a CONNECT tunnel, with the
// request inside as in direct mode. The server's certificate must verify
// against the system's trust store or TrustedCAFile and carry the URL's host;
// a failed handshake, a refused CONNECT or a broken TLS session ends the
// exchange as a network error (reason 3) after a log line that says why. So
// do a body without length whose connection closes without TLS's
// close_notify (a truncation anyone on the path can make), and a redirect
// from https to a URL without TLS, which is never followed.
//
// What the owner sees:
//  - OnFinish (sender, reason) after every report. Reason 1: the exchange
//    completed (any HTTP status); read StatusCode, ResponseHeaders and Body.
//    Other reasons are failures of TZSocket. One exchange can show more than
//    one report; LastReport tells which kind each one is, so that the owner
//    can tell the final failure of its exchange (IsFinalFailure) from a report
//    that precedes a completion (a body read up to the close: 3, then 1) or
//    one that belongs to a kept connection that was dropped.
//  - OnData (sender, piece) with each piece of the decoded body of the
//    response that completes the exchange, once, in order. Bodies of
//    responses that the client answers itself (a challenge it retries, a
//    redirect it follows) are never delivered.
//  - StopExchange() ends the exchange at once as completed (reason 1) and
//    closes the connection; it may be called from inside OnData.
//    CompleteEarly() ends it the same way but keeps the connection when the
//    rest of the response is already in or small.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "HttpMisc/HttpAuth.h"
#include "ZSocket/ZSocket.h"
#include "httpCli/ChunkDecoder.h"
#include "httpCli/HeaderInfo.h"
#include "httpCli/HttpUrl.h"
#include "httpCli/IdHeaderList.h"

// The response body as one 8-bit text.
class TMediaContent {
  public:
    void Append(const std::string& text) { Text.append(text); }
    void Append(const char* data, size_t length) { Text.append(data, length); }
    size_t Size() const { return Text.size(); }
    void Clear() { Text.clear(); }
    std::string Text;
};

// Method indexes of SendRequest.
constexpr uint8_t kMethodHead = 0;
constexpr uint8_t kMethodGet = 1;
constexpr uint8_t kMethodPost = 2;
constexpr uint8_t kMethodCopy = 3;
constexpr uint8_t kMethodDelete = 4;
constexpr uint8_t kMethodMove = 5;
constexpr uint8_t kMethodMkcol = 6;
constexpr uint8_t kMethodPropfind = 7;
constexpr uint8_t kMethodProppatch = 8;
constexpr uint8_t kMethodPropertyUpdate = 9;
constexpr uint8_t kMethodSearch = 10;
constexpr uint8_t kMethodGetUntilBlankLine = 11;  // a GET that completes at CR LF CR LF
constexpr uint8_t kMethodCount = 12;

struct TMethodInfo {
    const char* Word;
    bool IsWebDav;  // "Content-Type: text/xml" and a "Depth: " line; body sent except MOVE
};

constexpr TMethodInfo kMethods[kMethodCount] = {
    {"HEAD", false},     {"GET", false},           {"POST", false},  {"COPY", true},
    {"DELETE", true},    {"MOVE", true},           {"MKCOL", true},  {"PROPFIND", true},
    {"PROPPATCH", true}, {"PROPERTYUPDATE", true}, {"SEARCH", true}, {"GET", false},
};

constexpr const char* kVersionTexts[] = {"1.0", "1.1"};

enum class THttpPhase : uint8_t { SendingHead = 0, SendingBody = 1, Reading = 2, Done = 3 };

// What a report to OnFinish means for the owner's exchange.
enum class THttpReport : uint8_t {
    None = 0,
    Completed,          // reason 1: the exchange is over and succeeded
    Failed,             // the exchange is over: it failed with this reason
    BeforeCompletion,   // reason 3 for the close that ends a body; reason 1 follows
    ConnectionDropped,  // reason 3 for a kept connection, not for the exchange
};

// Why an exchange failed, as far as the client can tell: what the owner tells
// the user, so that a refused connection is not taken for a wrong password.
enum class THttpFailure : uint8_t {
    None = 0,
    ConnectionRefused,  // nothing listens at the address
    HostNotFound,       // the name does not resolve
    TimedOut,           // the connect timed out, or the server fell silent or too slow
    ConnectionBroken,   // any other network error
    CertUnknownIssuer,  // the certificate: issued by a CA nobody here trusts
    CertHostMismatch,   // ... for another host
    CertExpired,        // ... expired or not yet valid
    CertRejected,       // ... refused for another fault
    TlsFailed,          // the TLS handshake or session failed otherwise
    LeftTls,            // a redirect from https to plain http, never followed
    ProxyRefused,       // the proxy answered CONNECT with an error (FailureStatus)
};

class THTTPClient;
using THttpNotifyEvent = std::function<void(THTTPClient* sender)>;
using THttpRedirectEvent =
    std::function<void(THTTPClient* sender, std::string& url, int32_t& count, bool& handled)>;
// The piece is the handler's: it may take it (move from it) instead of
// copying it.
using THttpDataEvent = std::function<void(THTTPClient* sender, std::string& piece)>;

class THTTPClient : public TZSocket {
  public:
    THTTPClient();  // Port 80, both header records at their defaults
    ~THTTPClient() override;
    THTTPClient(const THTTPClient&) = delete;
    THTTPClient& operator=(const THTTPClient&) = delete;
    const char* ClassName() const override { return "THTTPClient"; }

    // The socket events and steps the client takes over from TZSocket.
    void DoResolved() override;
    void DoRead() override;
    void DoWrite() override;
    void DoConnect() override;
    void DoClose() override;
    void Finish(uint8_t reason) override;
    // The client's own operations; a subclass may take over the redirect.
    virtual bool DoRedirect(std::string& url, int32_t count);
    // Starts a request and returns; the outcome arrives through OnFinish.
    // For MOVE the body argument is one extra header line (the caller's
    // "Destination: " line) and no body is sent.
    virtual void SendRequest(uint8_t methodIndex, const std::string& url, const std::string& body);

    void Get(const std::string& url) { SendRequest(kMethodGet, url, std::string()); }
    void SetUserName(const std::string& user) { Auth.SetUserName(user); }
    void SetPassword(const std::string& password) { Auth.SetPassword(password); }
    // The proxy's own credentials, apart from the server's: they answer only
    // the proxy's 407 (Proxy-Authenticate, Basic or Digest) with a
    // "Proxy-Authorization" line, on plain requests through the proxy and on
    // CONNECT; never a server, never inside the tunnel. An empty user
    // answers nothing. One retry per exchange (more only for a Digest nonce
    // the proxy calls stale): a 407 after it completes the exchange with
    // status 407, logged as a refusal of the proxy's credentials. Setting
    // the same ones again changes nothing.
    void SetProxyCredentials(const std::string& user, const std::string& password);

    // Ends the current exchange at once: reading stops, the connection is
    // closed (never reused), and OnFinish receives reason 1 (LastReport
    // Completed) before this returns, with the body received so far. Meant
    // for an owner that has what it needs (TOP's lines); safe inside OnData.
    // Does nothing when no exchange is under way.
    void StopExchange();
    // As StopExchange, but the connection stays for the next request when
    // what is left of the response is small: already in, or at most
    // kMaxDrainOctets still to come (by its length, or up to the last
    // chunk), which is then read from the connection's own read events and
    // dropped. A request started meanwhile goes out once that rest is in;
    // should it not come (a close, more than the bound, no octet for
    // StallTimeout seconds, not all of it within RateWindowSeconds), the
    // connection goes and the request takes a new one. A larger rest, a
    // body that runs up to the close, or a response that closes its
    // connection anyway: the connection closes as with StopExchange.
    void CompleteEarly();
    static constexpr size_t kMaxDrainOctets = 64 * 1024;
    // The rest of a response that CompleteEarly ended is still being read.
    bool Draining() const { return Draining_; }

    // Why the last exchange failed (valid with IsFinalFailure), and whether
    // what failed was the way to the proxy rather than to the server; for
    // ProxyRefused the proxy's status.
    THttpFailure Failure = THttpFailure::None;
    bool FailureAtProxy = false;
    int32_t FailureStatus = 0;

    // The kind of the report being made to OnFinish (valid inside OnFinish and
    // after it until the next report).
    THttpReport LastReport = THttpReport::None;
    // The report ends the exchange with a failure: no completion follows.
    bool IsFinalFailure() const { return LastReport == THttpReport::Failed; }
    // A request has been started and its exchange has not ended yet.
    bool ExchangeActive() const { return ExchangeActive_; }
    // An exchange under way is ended when its server
    //  - has sent nothing (and taken nothing) for StallTimeout seconds, or
    //  - within one request, has sent less than MinWindowOctets of its answer
    //    in a window of RateWindowSeconds (a drip that keeps the line from
    //    ever falling silent; 120 KiB in 120 s is 8 kbit/s, which any line
    //    that carries mail at all still beats).
    // Time while the owner has paused reading counts for neither, and the
    // silence starts again when reading resumes: a slow mail client is
    // bounded by its own session's idle limit, not by these. The connection
    // is closed and OnFinish hears reason 4 (time out) as the exchange's
    // failure. True when it was ended. The owner calls this from its
    // periodic check.
    bool CheckStall();
    int32_t StallTimeout = 60;        // seconds
    int32_t RateWindowSeconds = 120;  // seconds
    uint32_t MinWindowOctets = 120 * 1024;

    // Back-pressure from the owner: while paused nothing more is read from
    // the connection (what the server sends waits in the network); resuming
    // reads again at the next turn of the loop. Safe inside OnData.
    void PauseReading();
    void ResumeReading();
    bool ReadingPaused() const { return ReadingPaused_; }
    // Octets of the decoded body of the current response so far, whether or
    // not Body keeps them.
    size_t BodyOctets() const { return BodyOctets_; }

    // A request body the owner hands over while the request goes out (a
    // message posted as its mail client sends it), instead of SendRequest's
    // body argument. Set StreamedBody before SendRequest, which takes it for
    // that one request. Chunked (HTTP/1.1 only) sends "Transfer-Encoding:
    // chunked" and each piece as a chunk; Length sends "Content-Length:
    // StreamedBodyLength", which the pieces must fill exactly. EndBody ends
    // the body (with the last chunk); the answer is read once all of it has
    // gone. Such a request is never sent again: a challenge or a redirect
    // completes the exchange with its status. Ended before EndBody
    // (StopExchange, a failure), a chunked body lacks its last chunk and a
    // sized one its rest, so that the server takes none of it.
    // Back-pressure: the owner adds while BodyBacklogBytes() is small, and
    // OnBodyRoom runs when all it gave has gone to the network.
    enum class TBodySource : uint8_t { Whole, Chunked, Length };
    TBodySource StreamedBody = TBodySource::Whole;
    uint64_t StreamedBodyLength = 0;
    void AddBodyPiece(std::string&& piece);
    void EndBody();
    size_t BodyBacklogBytes() const { return PendingSendBytes() + BodyWaitingBytes_; }
    THttpNotifyEvent OnBodyRoom;

    // Fields. The credentials and the authentication state (user,
    // password, nonce count, pending answer, retries, saved challenge, last
    // host) are held in Auth.
    THttpAuth Auth;
    // The proxy's credentials and its challenge, nonce and count.
    THttpAuth ProxyAuth;
    uint8_t MethodIndex = 0;
    std::string Url;
    int32_t Depth = 0;
    TIdHeaderList HeaderLines;
    uint8_t VersionIndex = 1;
    int32_t RedirectCount = 0;
    int32_t MaxRedirects = 15;
    THeaderInfo RequestHeaders;
    THeaderInfo ResponseHeaders;
    int32_t StatusCode = 0;
    std::string StatusText;
    bool FollowRedirects = true;
    THttpPhase Phase = THttpPhase::SendingHead;
    bool Chunked = false;
    std::string ResponseVersion;
    bool HeadReceived = false;
    std::string RequestBody;
    TMediaContent Body;
    // False: a body delivered to OnData piece by piece is not also kept in
    // Body (a message relayed as it arrives); Body then stays empty, except
    // for a response the client answers itself, whose body is held until it
    // is clear whether it ends the exchange. True (the default): Body holds
    // the whole body, as a response that is parsed needs.
    bool KeepBody = true;
    THttpNotifyEvent OnHeaders;
    THttpRedirectEvent OnRedirect;
    THttpDataEvent OnData;
    std::string HostHeader;
    std::string Scheme;
    // The MOVE's extra header line, sent again when the MOVE is re-sent.
    std::string MoveHeaderLine;
    // The response head carried a readable "Content-Length" (0 included).
    bool ContentLengthKnown = false;
    // PEM certificates trusted for https besides the system's store (empty:
    // none); read when a TLS connection starts.
    std::string TrustedCAFile;

  protected:
    // Connection and request (HttpCli.cpp).
    // Clears what belongs to one exchange (Reset included) and marks it begun.
    void BeginExchange();
    void PrepareConnection(const TUrlParts& url, std::string& target);
    void SendHead();
    void StartReading();
    void DropConnection();
    // A new connection for the current request (the head goes out once it is
    // up), or the open one at once.
    void OpenConnection();
    void SendOnOpenConnection();
    // Reading (HttpResponse.cpp).
    enum class THeadResult : uint8_t { Incomplete, Interim, Parsed };
    THeadResult ParseResponseHead();
    // Both move this read's body octets from ReceiveBuffer to target.
    TChunkDecoder::TStatus DecodeChunks(std::string& target);
    void TakeBody(std::string& target);
    void ProcessReceived();
    bool ResponseHasNoBody() const;
    bool WillAnswerItself() const;
    bool FoundBlankLine();
    void CompleteResponse(bool canReuse);
    // The response or its request says the connection ends with it.
    bool KeepAliveRefused() const;
    // The rest of a response that CompleteEarly ended (HttpResponse.cpp).
    void ReadDrain();
    void TakeDrained();
    // The rest is in (keep) or will not be: the connection stays or goes,
    // and a request that waited for it goes out.
    void EndDrain(bool keep, const std::string& why);
    // Why the drain under way has taken too long, or empty.
    std::string DrainOverdue() const;
    bool RedirectStep();
    // The redirect goes from this request's TLS to a URL without it.
    bool LeavesTls(const std::string& url) const;
    // The URL as a log line may show it.
    static std::string RedactedUrl(const std::string& url);
    bool AuthRetryStep();
    // The values of every header of that name of the response, in order.
    std::string AllChallenges(const char* name = "WWW-Authenticate") const;
    // Proxy authentication (HttpAuth.cpp's answers, the proxy's own state).
    // "host:port" of the proxy, the key of its remembered challenge.
    std::string ProxyKey() const;
    // The "Proxy-Authorization" line for a request the proxy sees (target as
    // on its request line), or "".
    std::string ProxyAuthorizationLine(const std::string& target, const std::string& methodWord);
    // After a 407 of the proxy: true when the request is to be sent again
    // with an answer; otherwise logs why the 407 stands.
    bool ProxyRetryStep(const std::string& challenges, const std::string& target,
                        const std::string& methodWord, const std::string& what);
    std::string ProxyTarget_;  // the absolute target of a plain request through it
    void FailExchange();
    void Resend(const std::string& url);
    // TLS and the CONNECT tunnel (HttpSecure.cpp).
    void PrepareSecureConnection(const TUrlParts& url, bool viaProxy);
    void OpenSecureLink();
    void ReadTunnelReply();
    // The proxy's 407 to CONNECT: answered on a new connection, or the
    // exchange completes with it.
    void TunnelChallenged(const std::string& statusLine, const std::string& status,
                          const std::string& head);
    void StartHandshake();
    void StepHandshake();
    void FailLink(const std::string& why, THttpFailure cause, bool atProxy = false,
                  int32_t status = 0);
    // Fills Failure from the socket's error when nothing named it earlier.
    void NoteSocketFailure(uint8_t reason);
    // Whether a byte waits on the idle kept connection (HttpResponse.cpp).
    bool IdleBytes();
    // Still the same exchange, still reading: checked after every call that
    // reaches the owner, who may have ended it or started the next one.
    bool StillReading(uint64_t serial) const {
        return Serial_ == serial && ExchangeActive_ && Phase == THttpPhase::Reading;
    }

    // Per-exchange and per-connection bookkeeping.
    uint64_t Serial_ = 0;  // raised by every SendRequest
    bool ExchangeActive_ = false;
    bool Reusable_ = false;  // the open connection finished a response and may carry the next
    bool FailureReported_ = false;  // a failure was reported since the last request started
    THttpReport ReportContext_ = THttpReport::None;  // set around calls that report
    bool PeerClosed_ = false;                        // the server closed the open connection
    bool Tainted_ = false;       // bytes came on the open connection outside a response
    bool BodyWithheld_ = false;  // this response's body goes to OnData only if it ends the exchange
    // How far the open connection is: plain, waiting for the proxy's answer
    // to CONNECT, in the TLS handshake, or carrying TLS.
    enum class TLink : uint8_t { Plain, Tunnel, Handshake, Secure };
    TLink Link_ = TLink::Plain;
    bool WantSecure_ = false;  // the current request goes over TLS
    bool WantTunnel_ = false;  // ... through a CONNECT tunnel of the proxy
    std::string SecureHost_;   // the https server of the current request
    uint16_t SecurePort_ = 0;
    std::string RouteKey_;       // route of the current request ("" plain)
    std::string ConnectionKey_;  // route of the open connection
    TChunkDecoder Chunks_;
    bool ChunksClean_ = false;
    size_t HeadSearchFrom_ = 0;    // ReceiveBuffer before this holds no CR LF CR LF
    size_t BlankSearchFrom_ = 0;   // Body before this holds no CR LF CR LF
    size_t InterimHeadBytes_ = 0;  // interim (1xx) heads and empty lines before the head

    // A request sent on a kept connection that fails before any byte of its
    // answer has come is sent once more on a new connection (RFC 7230
    // section 6.3.1): the server may have closed the idle connection just
    // as the request went out. The failure is not reported; the new attempt
    // starts from a posted message, once the failing event is over.
    bool ShouldResendOnNewConnection() const;
    void ResendOnNewConnection();
    bool SentOnKeptConnection_ = false;  // this request went out on a reused connection
    bool AnswerStarted_ = false;         // a byte of this request's answer has come
    bool ResentOnce_ = false;            // this request is the one resend already
    bool Resending_ = false;             // inside ResendOnNewConnection
    bool ResendPending_ = false;
    plat::Window ResendWindow_ = 0;
    // This response's body goes only to OnData (KeepBody false, OnData set,
    // not withheld, not a GET that completes at the first empty line).
    bool Streaming() const;
    size_t BodyOctets_ = 0;
    bool ReadingPaused_ = false;
    uint32_t PausedAt_ = 0;      // tick count when reading was paused
    uint32_t WindowStart_ = 0;   // tick count of the current rate window, pauses left out
    uint64_t WindowOctets_ = 0;  // octets of the answer read in that window
    void AbandonExchange(const std::string& why);
    // SendRequest is sending on the open connection: the first read waits.
    bool SendingInline_ = false;
    // The rest of the last response, read only to keep its connection.
    bool Draining_ = false;
    bool DrainChunked_ = false;
    TChunkDecoder DrainChunks_;    // by chunks: where the rest stands
    size_t DrainLeft_ = 0;         // by length: octets still to come
    size_t DrainOctets_ = 0;       // octets of the rest read so far
    uint32_t DrainStartedAt_ = 0;  // tick count when the drain began
    uint32_t DrainActivity_ = 0;   // ... and of its last octet
    bool SendAfterDrain_ = false;  // the current request waits for the drain
    // The streamed body of the current request (HttpRequestBody.cpp).
    TBodySource BodySource_ = TBodySource::Whole;
    uint64_t BodyGiven_ = 0;  // octets the owner has handed over
    bool BodyEnded_ = false;
    bool AddingBody_ = false;  // inside a send of the body: OnBodyRoom waits
    // What the owner gave before the head had gone, in order.
    std::deque<std::string> BodyWaiting_;
    size_t BodyWaitingBytes_ = 0;
    void PrepareStreamedBody();
    void QueueBodyText(std::string&& text);
    // The head has gone: what waited of the body follows.
    void SendWaitingBody();
    // After a send of the body: the answer is read once all of it has gone;
    // until then the owner hears when there is room.
    void BodySent();
    bool BodyStreamed() const { return BodySource_ != TBodySource::Whole; }
};
