#include "SMTP/HttpMailSubmit.h"

#include <cctype>

#include "Option/Settings.h"
#include "POP3SO/HttpMailRoute.h"
#include "POP3SO/HttpMailText.h"
#include "POP3SO/LoginFailureText.h"
#include "SMTP/SmtpText.h"

namespace {

constexpr int32_t kStatusUnauthorized = 401;
constexpr int32_t kStatusProxyAuthRequired = 407;
constexpr int32_t kStatusLengthRequired = 411;

}  // namespace

THttpMailSubmit::THttpMailSubmit(TSubmitCompletions& owner)
    : Owner(owner), HttpClient(std::make_unique<THTTPClient>()) {
    HttpClient->OnFinish = [this](TZSocket*, uint8_t reason) { HttpFinished(reason); };
    HttpClient->OnBodyRoom = [this](THTTPClient*) {
        // Not while the post starts: the envelope goes first.
        if (Message == TMessage::Streaming && !StartingPost && !Owner.HasEnded())
            Owner.MessageDataWanted();
    };
}

THttpMailSubmit::~THttpMailSubmit() = default;

bool THttpMailSubmit::Start(uint8_t method, const std::string& url, const std::string& body) {
    const bool secure = httpmail::GoesOverTls(url, HttpClient->Scheme);
    if (SecureOnly && !secure) {
        Owner.LogFailure("Refused plain http for the send gateway " + url +
                         ": the credentials of this session go over https only");
        HttpClient->StreamedBody = THTTPClient::TBodySource::Whole;
        Fail();
        return false;
    }
    if (secure) SecureOnly = true;
    httpmail::UseRouteOfSettings(*HttpClient);
    try {
        HttpClient->SendRequest(method, url, body);
    } catch (const EZError& e) {
        Owner.LogFailure(std::string("HTTP request refused: ") + e.what());
        Fail();
        return false;
    }
    return true;
}

void THttpMailSubmit::BeginLogin(const std::string& userName, const std::string& password) {
    Operation = TOperation::Login;
    LoginUser = userName;
    SendMsgUrl.clear();
    HttpClient->SetUserName(userName);
    HttpClient->SetPassword(password);
    if (!Start(kMethodPropfind, CurrentSettings()->HttpServer, httpmail::kGatewayBody)) return;
    Owner.ShowStatus(httpmail::kStatusLoggingIn);
}

void THttpMailSubmit::BeginMessage(const std::string& sender,
                                   const std::vector<std::string>& recipients) {
    PostFailure.clear();
    PostBody.clear();
    std::string envelope = smtptext::EnvelopeText(sender, recipients);
    if (ChunkedPosts) {
        PostBody = std::move(envelope);
        RefreshForGathered = false;
        if (RefreshFirst()) return;
        envelope.swap(PostBody);
        StartStreamedPost(std::move(envelope));
        return;
    }
    PostBody = std::move(envelope);
    Message = TMessage::Gathering;
}

bool THttpMailSubmit::RefreshFirst() {
    // Only a Digest answer carries a nonce that can go stale; Basic (or no
    // challenge at all) is answered the same way every time.
    const std::string& challenge = HttpClient->Auth.SavedChallenge;
    static constexpr char kDigest[] = "digest";
    const size_t from = challenge.find_first_not_of(" \t");
    if (from == std::string::npos || challenge.size() - from < sizeof kDigest - 1) return false;
    for (size_t i = 0; i + 1 < sizeof kDigest; ++i) {
        if (std::tolower(static_cast<unsigned char>(challenge[from + i])) != kDigest[i])
            return false;
    }
    Operation = TOperation::Refresh;
    Message = TMessage::Refreshing;
    HttpClient->StreamedBody = THTTPClient::TBodySource::Whole;
    // The log-in's request as it went first: without the post's header.
    HttpClient->RequestHeaders.ExtraHeaders.SetHeader("SAVEINSENT", "");
    // A failure is dealt with in Fail, through the refresh operation; one
    // right here is seen by the session as it goes on.
    StartingRefresh = true;
    Start(kMethodPropfind, CurrentSettings()->HttpServer, httpmail::kGatewayBody);
    StartingRefresh = false;
    return true;
}

void THttpMailSubmit::RefreshAnswered() {
    Operation = TOperation::None;
    const int32_t status = HttpClient->StatusCode;
    if (!httpmail::IsSuccessStatus(status)) {
        Owner.LogFailure("Log-in at the gateway before a post failed: HTTP status " +
                         std::to_string(status) + "; user " + LoginUser);
        std::string why = "Message not sent: the web-mail service refused the log-in (HTTP " +
                          std::to_string(status) + ")";
        PostBody.clear();
        if (RefreshForGathered) {
            Message = TMessage::None;
            Owner.MessageRefused(why);
            return;
        }
        // The client is still sending: its data is dropped up to the end
        // line, then the refusal.
        Message = TMessage::Failed;
        PostFailure = std::move(why);
        Owner.MessageDataWanted();
        return;
    }
    if (RefreshForGathered) {
        Message = TMessage::Ended;
        PostGathered();
        return;
    }
    std::string envelope;
    envelope.swap(PostBody);
    StartStreamedPost(std::move(envelope));
    // The client's data waited for the refresh; a post that failed to start
    // drops it up to the end line.
    if ((Message == TMessage::Streaming || Message == TMessage::Failed) && !Owner.HasEnded())
        Owner.MessageDataWanted();
}

void THttpMailSubmit::SetPostHeaders() {
    HttpClient->RequestHeaders.ContentType = "message/rfc821";
    HttpClient->RequestHeaders.ExtraHeaders.SetHeader(
        "SAVEINSENT", CurrentSettings()->SMTPSaveInSent ? "t" : "f");
}

void THttpMailSubmit::StartStreamedPost(std::string&& envelope) {
    Operation = TOperation::Post;
    Message = TMessage::Streaming;
    SetPostHeaders();
    HttpClient->StreamedBody = THTTPClient::TBodySource::Chunked;
    // A failure from here to the end line is held for the 554 after it.
    StartingPost = true;
    const bool started = Start(kMethodPost, SendMsgUrl, std::string());
    StartingPost = false;
    if (!started) return;
    if (Message == TMessage::Streaming) HttpClient->AddBodyPiece(std::move(envelope));
}

void THttpMailSubmit::AddMessageData(std::string& piece) {
    if (Message == TMessage::Streaming) {
        HttpClient->AddBodyPiece(std::move(piece));
    } else if (Message == TMessage::Gathering) {
        PostBody += piece;
    }
}

bool THttpMailSubmit::CanTakeData() const {
    if (Message == TMessage::Refreshing) return false;
    return Message != TMessage::Streaming || HttpClient->BodyBacklogBytes() < kMaxPostBacklogBytes;
}

void THttpMailSubmit::AbandonMessage() {
    const TMessage was = Message;
    Message = TMessage::None;
    PostFailure.clear();
    PostBody.clear();
    PostBody.shrink_to_fit();
    if (((was == TMessage::Streaming || was == TMessage::Ended) && Operation == TOperation::Post) ||
        (was == TMessage::Refreshing && Operation == TOperation::Refresh)) {
        // Closed without its last chunk: the service stores nothing of it.
        Operation = TOperation::None;
        HttpClient->StopExchange();
    }
}

void THttpMailSubmit::EndMessage() {
    switch (Message) {
        case TMessage::Streaming:
            Message = TMessage::Ended;
            HttpClient->EndBody();
            return;
        case TMessage::Gathering:
            RefreshForGathered = true;
            if (RefreshFirst()) return;
            PostGathered();
            return;
        case TMessage::Failed: {
            Message = TMessage::None;
            std::string why;
            why.swap(PostFailure);
            Owner.MessageRefused(why);
            return;
        }
        case TMessage::None:
        case TMessage::Refreshing:
        case TMessage::Ended:
            break;
    }
    Owner.MessageRefused("Message not sent");
}

void THttpMailSubmit::PostGathered() {
    Operation = TOperation::Post;
    Message = TMessage::Ended;
    SetPostHeaders();
    // The text itself goes to the client, which sends it without a copy.
    std::string body;
    body.swap(PostBody);
    HttpClient->StreamedBody = THTTPClient::TBodySource::Length;
    HttpClient->StreamedBodyLength = body.size();
    if (!Start(kMethodPost, SendMsgUrl, std::string())) return;
    try {
        HttpClient->AddBodyPiece(std::move(body));
        HttpClient->EndBody();
    } catch (const EZError& e) {
        Owner.LogFailure(std::string("HTTP request refused: ") + e.what());
        Fail();
    }
}

void THttpMailSubmit::CheckTimeout() {
    if (Operation != TOperation::None) HttpClient->CheckStall();
}

void THttpMailSubmit::HttpFinished(uint8_t reason) {
    if (Owner.HasEnded() || Operation == TOperation::None) return;
    if (HttpClient->IsFinalFailure()) {
        Fail();
        return;
    }
    if (reason != kReasonCompleted || HttpClient->LastReport != THttpReport::Completed) return;
    Owner.NoteActivity();
    if (Operation == TOperation::Login) {
        LoginAnswered();
    } else if (Operation == TOperation::Refresh) {
        RefreshAnswered();
    } else {
        PostAnswered();
    }
}

void THttpMailSubmit::LoginAnswered() {
    Operation = TOperation::None;
    const int32_t status = HttpClient->StatusCode;
    if (status == kStatusUnauthorized && HttpClient->Auth.UnsupportedAlgorithm.empty()) {
        Owner.LogFailure("Log-in at the gateway refused (HTTP 401); user " + LoginUser);
        Owner.LoginFailed(TLoginFailure::BadCredentials);
        return;
    }
    if (status == kStatusProxyAuthRequired) {
        Owner.LogFailure("Log-in at the gateway: the proxy refused (HTTP 407); user " + LoginUser);
        Owner.LoginFailed(TLoginFailure::ProxyRefused);
        return;
    }
    if (!httpmail::IsSuccessStatus(status)) {
        Owner.LogFailure("Log-in at the gateway failed: HTTP status " + std::to_string(status) +
                         "; user " + LoginUser);
        Owner.LoginFailed(StatusLoginFault(*HttpClient));
        return;
    }
    std::string response = HttpClient->Body.Text;
    SendMsgUrl = httpmail::HrefForUse(httpmail::ExtractTag(response, "hm:sendmsg", false));
    if (SendMsgUrl.empty()) {
        Owner.LogFailure("The gateway's answer names no send gateway (hm:sendmsg); user " +
                         LoginUser);
    }
    // An HTTP/1.1 server takes chunked request bodies (RFC 9112 section 6.1);
    // an HTTP/1.0 proxy between would not pass them on.
    ChunkedPosts = HttpClient->ResponseVersion == "1.1" && HttpClient->VersionIndex == 1;
    // Credentials good either way; MAIL says why nothing can be sent.
    Owner.LoginAccepted();
}

void THttpMailSubmit::PostAnswered() {
    Operation = TOperation::None;
    Message = TMessage::None;
    const int32_t status = HttpClient->StatusCode;
    if (httpmail::IsSuccessStatus(status)) {
        Owner.MessagePosted();
        return;
    }
    if (status == kStatusLengthRequired && ChunkedPosts) {
        // It wants the length first: later messages are gathered.
        ChunkedPosts = false;
        Owner.LogFailure(
            "The send gateway takes no chunked posts (HTTP 411); later messages "
            "go with their length; user " +
            LoginUser);
    }
    Owner.LogFailure("The send gateway refused a message: HTTP status " + std::to_string(status) +
                     "; user " + LoginUser);
    // StatusText is the status line after its version: the code and its words.
    std::string text =
        "Message refused by the web-mail service: HTTP " +
        (HttpClient->StatusText.empty() ? std::to_string(status) : HttpClient->StatusText);
    // The status text is the server's: nothing of it may break the reply line.
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    }
    Owner.MessageRefused(text);
}

void THttpMailSubmit::Fail() {
    const TOperation failed = Operation;
    Operation = TOperation::None;
    std::string cause = "no answer";
    if (HttpClient->ErrorCode != 0)
        cause = "socket error " + WinSockErrorText(HttpClient->ErrorCode);
    if (failed == TOperation::Login) {
        Owner.LogFailure("Log-in at the gateway failed: " + cause + "; user " + LoginUser);
        Owner.LoginFailed(ClientLoginFault(*HttpClient));
    } else if (failed == TOperation::Post || failed == TOperation::Refresh) {
        Owner.LogFailure("Post to the send gateway failed: " + cause + "; user " + LoginUser);
        std::string why =
            "Message not sent: the web-mail service could not be reached (" + cause + ")";
        PostBody.clear();
        const bool ended = Message == TMessage::Refreshing && RefreshForGathered;
        if (!ended && (Message == TMessage::Streaming || Message == TMessage::Refreshing)) {
            // The client is still sending: the refusal follows its end line.
            // Its data may be held (a full post, the refresh): it is read on
            // and dropped now, unless the failure came while the post or the
            // refresh was being started, which the session goes on from.
            Message = TMessage::Failed;
            PostFailure = std::move(why);
            if (!StartingPost && !StartingRefresh && !Owner.HasEnded()) Owner.MessageDataWanted();
            return;
        }
        Message = TMessage::None;
        Owner.MessageRefused(why);
    }
}
