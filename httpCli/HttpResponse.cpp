// THTTPClient: reading the response. The head is parsed once CR LF CR LF is
// in; the body is read by length, chunked (TChunkDecoder) or up to the
// peer's close; then the response completes, is followed as a redirect, or
// is answered with credentials.
#include <algorithm>
#include <limits>
#include <string_view>

#include "httpCli/HttpCli.h"
#include "httpCli/HttpText.h"
#include "platform/buffer_pool.h"

namespace {

constexpr char kBlankLine[] = "\r\n\r\n";
constexpr size_t kBlankLineLength = 4;
// A head that has not ended within this many bytes is not an HTTP response.
constexpr size_t kMaxHeadBytes = 1 << 20;
// Pieces read in one readable event at most (of ReceivePieceBytes each).
constexpr uint32_t kPiecesPerEvent = 4;

// Where the next search for CR LF CR LF starts: the last three bytes could
// begin one.
size_t NextSearchStart(size_t size) {
    return size >= kBlankLineLength - 1 ? size - (kBlankLineLength - 1) : 0;
}

bool IsRedirectStatus(int32_t status) {
    return status >= 300 && status <= 399 && status != 304;
}

bool IsChallengeStatus(int32_t status) {
    return status == 401 || status == 407;
}

}  // namespace

bool THTTPClient::IdleBytes() {
    // A read event alone proves nothing: on Windows one that was posted
    // before a receive emptied the socket still comes, and TLS may bring
    // records of its own that carry no bytes. One byte is enough to tell;
    // the connection is not used again if one came.
    char probe = 0;
    int32_t error = 0;
    int got;
    if (TSocketTransport* transport = GetTransport()) {
        got = transport->Recv(&probe, 1, error);
    } else {
        got = plat::RecvSocket(Handle, &probe, 1);
        if (got < 0) error = plat::LastSocketError();
    }
    return got != -1 || error != plat::kErrWouldBlock;
}

void THTTPClient::DoRead() {
    if (Draining_) {
        if (Handle != plat::kInvalidSocket) ReadDrain();
        return;
    }
    if (ExchangeActive_ && Link_ == TLink::Tunnel) {
        ReadTunnelReply();
        return;
    }
    if (ExchangeActive_ && Link_ == TLink::Handshake) {
        StepHandshake();
        return;
    }
    if (!ExchangeActive_ || Phase != THttpPhase::Reading) {
        // Bytes on an idle kept connection: it can no longer carry a response.
        if (!ExchangeActive_ && Handle != plat::kInvalidSocket && IdleBytes()) Tainted_ = true;
        return;
    }
    // Piece by piece, each handled before the next is read, while the
    // pieces come full: one event takes what the socket holds (up to a
    // limit), and an owner that pauses after any piece stops the reading
    // there. Paused, the bytes stay in the network until it resumes.
    const uint64_t serial = Serial_;
    for (uint32_t piece = 0; piece < kPiecesPerEvent && !ReadingPaused_; ++piece) {
        const size_t before = ReceiveBuffer.size();
        TZSocket::DoRead();
        if (Serial_ == serial && !ReceiveBuffer.empty()) AnswerStarted_ = true;
        if (Serial_ == serial && ReceiveBuffer.size() > before)
            WindowOctets_ += ReceiveBuffer.size() - before;
        if (!StillReading(serial) || ErrorCode != 0) return;
        const bool full = ReceiveBuffer.size() - before >= ReceivePieceBytes;
        ProcessReceived();
        if (!StillReading(serial)) return;
        // A drained buffer gives its memory back between reads, to be
        // taken again by the next read of this or another connection.
        if (ReceiveBuffer.empty() && ReceiveBuffer.capacity() > 0) {
            plat::KeepPooledBuffer(std::move(ReceiveBuffer));
            std::string().swap(ReceiveBuffer);
        }
        if (!full) return;
    }
}

void THTTPClient::PauseReading() {
    if (!ReadingPaused_) PausedAt_ = plat::TickCount();
    ReadingPaused_ = true;
}

void THTTPClient::ResumeReading() {
    if (!ReadingPaused_) return;
    ReadingPaused_ = false;
    // The pause was ours: the server's silence and its rate window go on
    // from here, as if the pause had not been.
    WindowStart_ += plat::TickCount() - PausedAt_;
    Touch();
    // What arrived meanwhile is taken at the next turn of the loop, as a
    // readable event of the connection; from inside an owner's handler
    // reading at once would reach the owner again before it returns.
    if (Window != 0 && Handle != plat::kInvalidSocket)
        plat::PostMessage(Window, kMsgSocket, static_cast<plat::WParam>(Handle),
                          static_cast<plat::LParam>(plat::kEventRead));
}

bool THTTPClient::Streaming() const {
    return !KeepBody && OnData && !BodyWithheld_ && MethodIndex != kMethodGetUntilBlankLine;
}

void THTTPClient::ProcessReceived() {
    const uint64_t serial = Serial_;
    while (!HeadReceived) {
        const size_t buffered = ReceiveBuffer.size();
        THeadResult head = THeadResult::Incomplete;
        try {
            head = ParseResponseHead();
        } catch (const EZError& e) {
            // A status code or a header that does not read as a number: no
            // HTTP answer, so the exchange fails like a broken connection
            // instead of the error leaving the event handler.
            if (!StillReading(serial)) throw;
            WriteLog(3, ThreadPrefix() + GetName() + ": response head refused: " + e.what());
            FailExchange();
            return;
        }
        if (!StillReading(serial)) return;
        // Interim heads (100 Continue ...) and the empty lines skipped before
        // a status line count towards the bound too: an endless stream of
        // them is no more an answer than an endless head.
        if (head != THeadResult::Parsed) InterimHeadBytes_ += buffered - ReceiveBuffer.size();
        if (head != THeadResult::Parsed &&
            InterimHeadBytes_ + ReceiveBuffer.size() > kMaxHeadBytes) {
            FailExchange();
            return;
        }
        if (head == THeadResult::Incomplete) return;
        if (head == THeadResult::Parsed && ResponseHasNoBody()) {
            CompleteResponse(ReceiveBuffer.empty());
            return;
        }
    }

    // This read's part of the body: appended to Body, or, when the body is
    // only relayed, handed to OnData on its own.
    const bool streaming = Streaming();
    std::string piece;
    std::string& target = streaming ? piece : Body.Text;
    const size_t before = target.size();
    TChunkDecoder::TStatus chunks = TChunkDecoder::TStatus::NeedMore;
    if (Chunked) {
        chunks = DecodeChunks(target);
    } else {
        TakeBody(target);
    }
    const size_t added = target.size() - before;
    BodyOctets_ += added;
    if (OnData && !BodyWithheld_ && added > 0) {
        if (!streaming) piece = Body.Text.substr(before);
        THttpDataEvent event = OnData;
        event(this, piece);
        if (!StillReading(serial)) return;
    }
    ByteCount = static_cast<uint32_t>(BodyOctets_);
    if (OnProgress) {
        TNotifyEvent event = OnProgress;
        event(this);
        if (!StillReading(serial)) return;
    }
    if (chunks == TChunkDecoder::TStatus::Malformed) {
        FailExchange();
        return;
    }
    if (chunks == TChunkDecoder::TStatus::Finished) {
        CompleteResponse(ChunksClean_);
        return;
    }
    if (MethodIndex == kMethodGetUntilBlankLine && FoundBlankLine()) {
        // The rest of the response is never read, so the connection goes.
        CompleteResponse(false);
        return;
    }
    if (!Chunked && ContentLengthKnown &&
        BodyOctets_ >= static_cast<size_t>(ResponseHeaders.ContentLength)) {
        CompleteResponse(ReceiveBuffer.empty());
    }
}

THTTPClient::THeadResult THTTPClient::ParseResponseHead() {
    // Interim heads (100 Continue and the like) in a row are read in one pass
    // and dropped from the buffer together, as Interim: dropping each from the
    // front on its own would move the rest of a large read once per head.
    size_t from = 0;  // where the head being read starts
    size_t searchFrom = HeadSearchFrom_;
    bool tookInterim = false;
    size_t end = 0;
    size_t statusEnd = 0;
    for (;;) {
        // Empty lines before a status line are skipped (RFC 7230 section 3.5).
        size_t lead = from;
        while (lead < ReceiveBuffer.size() &&
               (ReceiveBuffer[lead] == '\r' || ReceiveBuffer[lead] == '\n')) {
            ++lead;
        }
        if (lead > from || tookInterim) searchFrom = lead;
        from = lead;
        end = ReceiveBuffer.find(kBlankLine, searchFrom);
        if (end == std::string::npos) {
            ReceiveBuffer.erase(0, from);
            HeadSearchFrom_ = NextSearchStart(ReceiveBuffer.size());
            return tookInterim ? THeadResult::Interim : THeadResult::Incomplete;
        }
        statusEnd = ReceiveBuffer.find("\r\n", from);
        const std::string statusLine = ReceiveBuffer.substr(from, statusEnd - from);
        ResponseVersion = statusLine.size() > 5 ? statusLine.substr(5, 3) : std::string();
        const size_t space = statusLine.find(' ');
        StatusText = space == std::string::npos ? std::string() : statusLine.substr(space + 1);
        const std::string codeText = StatusText.substr(0, StatusText.find(' '));
        uint64_t code = 0;
        if (!httpcli::ParseDecimal(codeText, std::numeric_limits<int32_t>::max(), code)) {
            throw EZError(httpcli::ConversionErrorText(codeText));
        }
        StatusCode = static_cast<int32_t>(code);
        if (StatusCode < 100 || StatusCode > 199) break;
        from = end + kBlankLineLength;
        tookInterim = true;
    }
    if (tookInterim) {
        // The final head waits for the next pass: the interim ones before it
        // are counted first.
        ReceiveBuffer.erase(0, from);
        HeadSearchFrom_ = 0;
        return THeadResult::Interim;
    }
    HeadSearchFrom_ = 0;
    const std::string headerText =
        statusEnd < end ? ReceiveBuffer.substr(statusEnd + 2, end - statusEnd - 2) : std::string();
    ReceiveBuffer.erase(0, end + kBlankLineLength);

    HeaderLines.SetText(headerText);
    int32_t length = 0;
    std::string lengthFault;
    const httpcli::TLengthHeaders lengths =
        httpcli::ReadContentLengths(HeaderLines, length, lengthFault);
    ResponseHeaders.ReadHeaders(HeaderLines);
    Chunked = ResponseHeaders.ExtraHeaders.GetHeader("Transfer-Encoding").find("chunked") !=
              std::string::npos;
    // RFC 7230 section 3.3.3: with chunking the length header does not count.
    // Without it, a length that does not read or lengths that differ leave
    // no way to tell where the body ends (RFC 9112 section 6.3).
    ContentLengthKnown = false;
    if (!Chunked) {
        if (lengths == httpcli::TLengthHeaders::Unusable) throw EZError(lengthFault);
        ContentLengthKnown = lengths == httpcli::TLengthHeaders::Length;
        if (ContentLengthKnown) ResponseHeaders.ContentLength = length;
    }
    BodyWithheld_ = WillAnswerItself();
    HeadReceived = true;
    if (OnHeaders) {
        THttpNotifyEvent event = OnHeaders;
        event(this);
    }
    return THeadResult::Parsed;
}

bool THTTPClient::ResponseHasNoBody() const {
    return StatusCode == 204 || StatusCode == 304 || MethodIndex == kMethodHead ||
           (ContentLengthKnown && ResponseHeaders.ContentLength == 0);
}

// The client itself answers this response (a redirect it will follow, a
// challenge it will retry): its body is not part of what the owner asked for.
bool THTTPClient::WillAnswerItself() const {
    // A body handed over piece by piece cannot be sent a second time.
    if (BodyStreamed()) return false;
    if (IsRedirectStatus(StatusCode) && FollowRedirects && RedirectCount < MaxRedirects)
        return true;
    if (StatusCode == 407) {
        return !ProxyTarget_.empty() && !ResponseHeaders.ProxyAuthenticate.empty() &&
               !ProxyAuth.AuthUser.empty() && ProxyAuth.AuthRetries < THttpAuth::kMaxAuthRetries;
    }
    return IsChallengeStatus(StatusCode) && !ResponseHeaders.WWWAuthenticate.empty() &&
           Auth.AuthRetries < THttpAuth::kMaxAuthRetries;
}

TChunkDecoder::TStatus THTTPClient::DecodeChunks(std::string& target) {
    size_t consumed = 0;
    const TChunkDecoder::TStatus status = Chunks_.Feed(ReceiveBuffer, target, consumed);
    ReceiveBuffer.erase(0, consumed);
    if (status == TChunkDecoder::TStatus::Finished) {
        ChunksClean_ = Chunks_.EndedCleanly() && ReceiveBuffer.empty();
    }
    return status;
}

void THTTPClient::TakeBody(std::string& target) {
    size_t take = ReceiveBuffer.size();
    if (ContentLengthKnown) {
        // Exactly the announced length; anything after it is left over.
        const size_t wanted = static_cast<size_t>(ResponseHeaders.ContentLength);
        const size_t need = wanted > BodyOctets_ ? wanted - BodyOctets_ : 0;
        take = std::min(need, take);
    }
    // All of it, into an empty text: handed over, not copied; unless it
    // fills less than a quarter of its buffer, which would then stay
    // allocated with it (in Body, or queued for a slow client). (A read
    // often brings about half of what a piece can take.)
    if (take == ReceiveBuffer.size() && target.empty() && take >= ReceiveBuffer.capacity() / 4) {
        target.swap(ReceiveBuffer);
        ReceiveBuffer.clear();
        return;
    }
    target.append(ReceiveBuffer.data(), take);
    ReceiveBuffer.erase(0, take);
}

bool THTTPClient::FoundBlankLine() {
    if (Body.Text.find(kBlankLine, BlankSearchFrom_) != std::string::npos) return true;
    BlankSearchFrom_ = NextSearchStart(Body.Size());
    return false;
}

void THTTPClient::FailExchange() {
    ReceiveMode = 0;
    Phase = THttpPhase::Done;
    Reusable_ = false;
    CloseSocket();
    Finish(kReasonNetworkError);
}

// ---------------------------------------------------------------------------
// Completing a response
// ---------------------------------------------------------------------------

bool THTTPClient::KeepAliveRefused() const {
    return PeerClosed_ || Tainted_ || ResponseVersion == "1.0" || VersionIndex == 0 ||
           httpcli::EqualsIgnoreCase(httpcli::TrimBlanks(ResponseHeaders.Connection), "CLOSE");
}

void THTTPClient::CompleteResponse(bool canReuse) {
    ReceiveMode = 0;
    Phase = THttpPhase::Done;
    const bool closes = !canReuse || KeepAliveRefused();
    if (closes) {
        CloseSocket();
        Reusable_ = false;
    } else {
        Reusable_ = true;
    }
    if (!BodyStreamed()) {
        if (RedirectStep()) return;
        if (AuthRetryStep()) return;
    } else if (StatusCode == 401) {
        // Not answered now, but the next request answers the new challenge
        // (a nonce the server calls stale) ahead.
        const TUrlParts parts = SplitUrl(httpcli::StripLineEnds(Url));
        Auth.RetryStep(StatusCode, AllChallenges(), parts.Target(), kMethods[MethodIndex].Word);
    }
    RedirectCount = 0;
    Auth.AuthRetries = 0;
    ProxyAuth.AuthRetries = 0;
    if (BodyWithheld_ && OnData && Body.Size() > 0) {
        // Held back as a response the client would answer itself, but it ends
        // the exchange after all: the owner gets it now, in one piece.
        BodyWithheld_ = false;
        const uint64_t serial = Serial_;
        std::string piece = Body.Text;
        THttpDataEvent event = OnData;
        event(this, piece);
        if (Serial_ != serial || !ExchangeActive_) return;
    }
    Finish(kReasonCompleted);
}

void THTTPClient::Resend(const std::string& url) {
    // A MOVE goes again with its extra header line; other methods with the
    // stored body.
    const std::string body = MethodIndex == kMethodMove ? MoveHeaderLine : RequestBody;
    const std::string target = url;
    SendRequest(MethodIndex, target, body);
}

bool THTTPClient::RedirectStep() {
    if (!IsRedirectStatus(StatusCode)) return false;
    std::string url = ResponseHeaders.Location;
    if (FollowRedirects && RedirectCount < MaxRedirects) {
        Body.Clear();
        if (!DoRedirect(url, RedirectCount)) return false;
        if (LeavesTls(url)) {
            // Over plain http the next request would show the password (or a
            // replayable Digest answer) and the message to the whole path.
            WriteLog(3, ThreadPrefix() + GetName() + ": redirect from https to " +
                            RedactedUrl(url) + " refused: it leaves TLS");
            Failure = THttpFailure::LeftTls;
            FailExchange();
            return true;
        }
        ++RedirectCount;
        Resend(url);
        return true;
    }
    if (DoRedirect(url, RedirectCount)) {
        ResponseHeaders.Location = url;
        return false;
    }
    throw EZError("Http redirected: " + std::to_string(StatusCode) + "\r\n" + StatusText);
}

bool THTTPClient::LeavesTls(const std::string& url) const {
    // A URL without host stays with the server at hand, and so with TLS.
    const TUrlParts parts = SplitUrl(httpcli::StripLineEnds(url));
    return WantSecure_ && !parts.Host.empty() && !httpcli::EqualsIgnoreCase(parts.Scheme, "HTTPS");
}

std::string THTTPClient::RedactedUrl(const std::string& url) {
    // User information in the authority ("user:password@") is never logged.
    std::string shown = httpcli::StripLineEnds(url);
    const size_t start = shown.find("://");
    if (start != std::string::npos) {
        const size_t from = start + 3;
        const size_t end = std::min(shown.find('/', from), shown.size());
        const size_t at = shown.rfind('@', end - 1);
        if (at != std::string::npos && at >= from) shown.replace(from, at + 1 - from, "...@");
    }
    return shown;
}

std::string THTTPClient::AllChallenges(const char* name) const {
    // A server may challenge in several headers (lighttpd sends one for each
    // Digest algorithm it takes); they read as one list (RFC 7230 3.2.2).
    std::string all = httpcli::EqualsIgnoreCase(name, "Proxy-Authenticate")
                          ? ResponseHeaders.ProxyAuthenticate
                          : ResponseHeaders.WWWAuthenticate;
    TIdHeaderList rest = ResponseHeaders.ExtraHeaders;
    for (int i = rest.IndexOfHeader(name); i >= 0; i = rest.IndexOfHeader(name)) {
        const std::string more = rest.GetHeader(name);
        if (!more.empty()) all += (all.empty() ? "" : ", ") + more;
        rest.RemoveContinuations(i);
        rest.Delete(i);
    }
    return all;
}

bool THTTPClient::AuthRetryStep() {
    if (StatusCode == 407) {
        // Only the proxy's own 407 is answered, and only with its own
        // credentials; one that comes through the tunnel or on a direct
        // connection is the server's, and stands.
        if (ProxyTarget_.empty()) return false;
        const std::string word = kMethods[MethodIndex].Word;
        if (!ProxyRetryStep(AllChallenges("Proxy-Authenticate"), ProxyTarget_, word,
                            word + " " + RedactedUrl(ProxyTarget_)))
            return false;
        Resend(Url);
        return true;
    }
    const TUrlParts parts = SplitUrl(httpcli::StripLineEnds(Url));
    if (!Auth.RetryStep(StatusCode, AllChallenges(), parts.Target(), kMethods[MethodIndex].Word)) {
        if (!Auth.UnsupportedAlgorithm.empty()) {
            // Kept for the owner, which words its own failure.
            WriteLog(3, ThreadPrefix() + GetName() + ": Digest algorithm " +
                            Auth.UnsupportedAlgorithm + " is not supported: the challenge of " +
                            (parts.Host.empty() ? std::string("(no host)") : parts.Host) +
                            " is not answered");
        }
        if (!Auth.RefusedBasicHost.empty()) {
            // The response completes with its 401: the owner's step fails.
            WriteLog(3, ThreadPrefix() + GetName() + ": Basic credentials not sent to " +
                            Auth.RefusedBasicHost + ": the log-in started at " +
                            (Auth.CredentialHost.empty() ? std::string("(no host)")
                                                         : Auth.CredentialHost));
            Auth.RefusedBasicHost.clear();
        }
        return false;
    }
    Resend(Url);
    return true;
}

bool THTTPClient::DoRedirect(std::string& url, int32_t count) {
    bool handled = FollowRedirects;
    if (OnRedirect) {
        int32_t countCopy = count;
        THttpRedirectEvent event = OnRedirect;
        event(this, url, countCopy, handled);
    }
    return handled;
}

// ---------------------------------------------------------------------------
// Ending early, and the rest of the response
// ---------------------------------------------------------------------------

void THTTPClient::CompleteEarly() {
    if (!ExchangeActive_) return;
    if (Phase == THttpPhase::Done) {
        // Already complete (a held-back body handed over at the end): the
        // keep-alive decision has been made.
        RedirectCount = 0;
        Auth.AuthRetries = 0;
        ProxyAuth.AuthRetries = 0;
        Finish(kReasonCompleted);
        return;
    }
    if (Phase != THttpPhase::Reading || !HeadReceived || KeepAliveRefused() ||
        (!Chunked && !ContentLengthKnown)) {
        StopExchange();
        return;
    }
    // What is left of the response: nothing, a rest worth reading out, or
    // too much (then the connection goes as with StopExchange).
    bool complete = false;
    if (Chunked) {
        // The decoder has taken all it could of what came; anything it left
        // in the buffer is not a clean end.
        if (Chunks_.Status() == TChunkDecoder::TStatus::Malformed || !ReceiveBuffer.empty()) {
            StopExchange();
            return;
        }
        complete = Chunks_.EndedCleanly();
        DrainChunks_ = Chunks_;
    } else {
        const size_t length = static_cast<size_t>(ResponseHeaders.ContentLength);
        DrainLeft_ = length > BodyOctets_ ? length - BodyOctets_ : 0;
        // Octets past the length, or more to come than is worth reading.
        if (!ReceiveBuffer.empty() || DrainLeft_ > kMaxDrainOctets) {
            StopExchange();
            return;
        }
        complete = DrainLeft_ == 0;
    }
    Phase = THttpPhase::Done;
    RedirectCount = 0;
    Auth.AuthRetries = 0;
    ProxyAuth.AuthRetries = 0;
    if (complete) {
        ReceiveMode = 0;
        Reusable_ = true;
    } else {
        Draining_ = true;
        DrainChunked_ = Chunked;
        DrainOctets_ = 0;
        DrainStartedAt_ = plat::TickCount();
        DrainActivity_ = DrainStartedAt_;
        SendAfterDrain_ = false;
        Reusable_ = false;
        ReceiveMode = 1;
    }
    Finish(kReasonCompleted);
}

void THTTPClient::ReadDrain() {
    for (uint32_t piece = 0; piece < kPiecesPerEvent && Draining_; ++piece) {
        const size_t before = ReceiveBuffer.size();
        TZSocket::DoRead();
        // A failed read has closed the connection, which ended the drain.
        if (!Draining_ || ErrorCode != 0 || Handle == plat::kInvalidSocket) return;
        const size_t got = ReceiveBuffer.size() - before;
        if (got > 0) DrainActivity_ = plat::TickCount();
        TakeDrained();
        // As in DoRead: an emptied buffer's memory goes back to the pool.
        if (ReceiveBuffer.empty() && ReceiveBuffer.capacity() > 0) {
            plat::KeepPooledBuffer(std::move(ReceiveBuffer));
            std::string().swap(ReceiveBuffer);
        }
        if (got < ReceivePieceBytes) return;
    }
}

void THTTPClient::TakeDrained() {
    if (!DrainChunked_) {
        const size_t take = std::min(DrainLeft_, ReceiveBuffer.size());
        ReceiveBuffer.erase(0, take);
        DrainLeft_ -= take;
        DrainOctets_ += take;
        if (DrainLeft_ == 0) {
            EndDrain(ReceiveBuffer.empty(), "octets past the announced length");
        }
        return;
    }
    // Only up to the bound is looked at: what lies beyond it is not read.
    const size_t room = kMaxDrainOctets - DrainOctets_;
    std::string dropped;
    size_t consumed = 0;
    const TChunkDecoder::TStatus status =
        DrainChunks_.Feed(std::string_view(ReceiveBuffer).substr(0, room), dropped, consumed);
    ReceiveBuffer.erase(0, consumed);
    DrainOctets_ += consumed;
    if (status == TChunkDecoder::TStatus::Malformed) {
        EndDrain(false, "malformed chunk in the rest of an answer");
    } else if (DrainChunks_.EndedCleanly()) {
        EndDrain(ReceiveBuffer.empty(), "octets past the last chunk");
    } else if (DrainOctets_ >= kMaxDrainOctets) {
        EndDrain(false,
                 "rest of an answer longer than " + std::to_string(kMaxDrainOctets) + " octets");
    } else if (!ReceiveBuffer.empty()) {
        EndDrain(false, "answer not ended cleanly");
    }
}

std::string THTTPClient::DrainOverdue() const {
    const uint32_t now = plat::TickCount();
    const uint32_t silentSeconds = (now - DrainActivity_) / 1000;
    if (static_cast<int64_t>(silentSeconds) >= static_cast<int64_t>(StallTimeout)) {
        return "no more of an answer from " + Host + " for " + std::to_string(silentSeconds) + " s";
    }
    // The rest is small: a server that takes the whole window for it sends
    // at less than the rate an exchange must keep.
    const uint32_t drainSeconds = (now - DrainStartedAt_) / 1000;
    if (static_cast<int64_t>(drainSeconds) >= static_cast<int64_t>(RateWindowSeconds)) {
        return "rest of an answer from " + Host + " not in after " + std::to_string(drainSeconds) +
               " s";
    }
    return std::string();
}

void THTTPClient::EndDrain(bool keep, const std::string& why) {
    Draining_ = false;
    const bool send = SendAfterDrain_;
    SendAfterDrain_ = false;
    ReceiveMode = 0;
    if (!keep) {
        WriteLog(4, ThreadPrefix() + GetName() + ": connection to " + Host + " closed: " + why);
        CloseSocket();
        PeerClosed_ = false;
        Tainted_ = false;
    }
    if (!send) {
        Reusable_ = keep;
        return;
    }
    // The request that waited goes out now; its silence and its rate count
    // from here.
    Reusable_ = false;
    WindowStart_ = plat::TickCount();
    WindowOctets_ = 0;
    Touch();
    if (Handle == plat::kInvalidSocket) {
        SentOnKeptConnection_ = false;
        OpenConnection();
    } else {
        SendOnOpenConnection();
    }
}
