// The plumbing shared by the log-in, the fetch and the commit: the HTTP
// client and its callbacks, the proxy route, starting a request, and what a
// failed exchange means for each job.
#include "POP3SO/HttpMailSession.h"

#include "Option/Settings.h"
#include "POP3SO/HttpMailRoute.h"
#include "POP3SO/LoginFailureText.h"
#include "POP3SO/HttpMailText.h"

THttpMailSession::THttpMailSession(TMailCompletions& owner) : THttpMailSession(owner, nullptr) {}

THttpMailSession::THttpMailSession(TMailCompletions& owner,
                                   std::shared_ptr<const THttpServerSetting> settings)
    : Owner(owner), OwnSettings(std::move(settings)), HttpClient(std::make_unique<THTTPClient>()) {
    HttpClient->OnFinish = [this](TZSocket* sender, uint8_t reason) {
        HttpFinished(sender, reason);
    };
    HttpClient->OnData = [this](THTTPClient* sender, std::string& piece) {
        HttpData(sender, piece);
    };
}

THttpMailSession::~THttpMailSession() = default;

std::shared_ptr<const THttpServerSetting> THttpMailSession::SettingsInUse() const {
    return OwnSettings != nullptr ? OwnSettings : CurrentSettings();
}

bool THttpMailSession::RefuseDowngrade(const std::string& url, const char* what) {
    if (!SecureOnly || httpmail::GoesOverTls(url, HttpClient->Scheme)) return false;
    Owner.LogFailure(std::string("Refused plain http for ") + what + " " + url +
                     ": the credentials of this session go over https only");
    if (HttpOperation == THttpOperation::Login) {
        LoginStep = TLoginStep::None;
        HttpOperation = THttpOperation::None;
        Owner.LoginFailed(TLoginFailure::LeftHttps);
        return true;
    }
    FailHttpOperation();
    return true;
}

bool THttpMailSession::StartHttpRequest(uint8_t method, const std::string& url,
                                        const std::string& body, const char* what) {
    if (RefuseDowngrade(url, what)) return false;
    if (httpmail::GoesOverTls(url, HttpClient->Scheme)) SecureOnly = true;
    httpmail::UseRoute(*HttpClient, *SettingsInUse());
    // A fetched message is relayed as it arrives and not kept whole as well.
    HttpClient->KeepBody = HttpOperation != THttpOperation::Retrieve;
    try {
        HttpClient->SendRequest(method, url, body);
    } catch (const EZError& e) {
        // A request the client cannot start: it failed before anything was
        // sent.
        Owner.LogFailure(std::string("HTTP request refused: ") + e.what());
        FailHttpOperation();
        return false;
    }
    return true;
}

void THttpMailSession::CheckTimeout() {
    // The failure reaches HttpFinished as the exchange's end.
    if (HttpOperation != THttpOperation::None) HttpClient->CheckStall();
}

void THttpMailSession::HttpFinished(TZSocket*, uint8_t reason) {
    if (Owner.HasEnded() || HttpOperation == THttpOperation::None) return;
    if (HttpClient->IsFinalFailure()) {
        FailHttpOperation();
        return;
    }
    // Reports that precede a completion, or that belong to a kept connection
    // dropped before the next request, are no outcome.
    if (reason != kReasonCompleted || HttpClient->LastReport != THttpReport::Completed) return;
    // Any request that completes shows the session is still at work.
    Owner.NoteActivity();
    switch (HttpOperation) {
        case THttpOperation::Login:
            LoginFinished();
            break;
        case THttpOperation::Retrieve:
            RetrieveFinished();
            break;
        case THttpOperation::CommitDelete:
            RunCommitLoop();
            break;
        case THttpOperation::None:
            break;
    }
}

void THttpMailSession::HttpData(THTTPClient* sender, std::string& piece) {
    // Only a fetch passes its data on; the other answers are read whole from
    // the client's body once they are complete.
    if (Owner.HasEnded() || HttpOperation != THttpOperation::Retrieve) return;
    RetrieveData(sender, piece);
}

// No silence after a failure: the client learns of it at once instead of
// waiting for its own time-out.
void THttpMailSession::FailHttpOperation() {
    switch (HttpOperation) {
        case THttpOperation::Login:
            FailLoginOnClient();
            break;
        case THttpOperation::Retrieve:
            HttpOperation = THttpOperation::None;
            Owner.FetchFailed();
            break;
        case THttpOperation::CommitDelete:
            HttpOperation = THttpOperation::None;
            CommitDrop = nullptr;
            Owner.CommitFailed();
            break;
        case THttpOperation::None:
            break;
    }
}

void THttpMailSession::FailLoginOnClient() {
    FailLogin(ClientLoginFault(*HttpClient, ReplyStepName()));
}
