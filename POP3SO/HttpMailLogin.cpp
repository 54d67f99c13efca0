// The HTTPMail log-in: three PROPFIND requests, each started from the
// completion of the one before, on the session's own HTTP client. The first
// authenticates at the gateway and names the folder root, the second lists
// the folders (the inbox and the deleted-items folder are picked), the third
// lists the inbox, which fills the maildrop.
#include <exception>

#include "Option/Settings.h"
#include "POP3SO/HttpMailText.h"
#include "POP3SO/POP3SO.h"

using namespace httpmail;

namespace {

constexpr int32_t kStatusUnauthorized = 401;
constexpr int32_t kStatusProxyAuthRequired = 407;

}  // namespace

void TPOP3SO::CreateHttpClient() {
    HttpClient = std::make_unique<THTTPClient>();
    HttpClient->OnFinish = [this](TZSocket* sender, uint8_t reason) {
        HttpFinished(sender, reason);
    };
    HttpClient->OnData = [this](THTTPClient* sender, const std::string& piece) {
        HttpData(sender, piece);
    };
}

// The route stays in the client for the rest of the session; an empty proxy
// host leaves the requests going straight to the service.
void TPOP3SO::CopyProxySetting() {
    const std::shared_ptr<const THttpServerSetting> settings = CurrentSettings();
    HttpClient->TrustedCAFile = settings->TrustedCAFile;
    if (!settings->UseProxy || settings->ProxyServer.empty()) return;
    HttpClient->RequestHeaders.ProxyServer = settings->ProxyServer;
    HttpClient->RequestHeaders.ProxyPort = settings->ProxyPort;
}

bool TPOP3SO::StartHttpRequest(uint8_t method, const std::string& url, const std::string& body) {
    CopyProxySetting();
    try {
        HttpClient->SendRequest(method, url, body);
    } catch (const EZError& e) {
        // A request the client cannot start: it failed before anything was
        // sent.
        WriteLog(3, ThreadPrefix() + GetName() + ": HTTP request refused: " + e.what());
        FailHttpOperation();
        return false;
    }
    return true;
}

void TPOP3SO::BeginLogin() {
    const std::string url = CurrentSettings()->HttpServer;
    HttpOperation = THttpOperation::Login;
    LoginStep = 1;
    HttpClient->SetUserName(UserName);
    HttpClient->SetPassword(Password);
    if (!StartHttpRequest(kMethodPropfind, url, kGatewayBody)) return;
    SendStatusText(kStatusLoggingIn);
}

void TPOP3SO::HttpFinished(TZSocket*, uint8_t reason) {
    // A session that has finished waits only for its release.
    if (Finished || HttpOperation == THttpOperation::None) return;
    if (HttpClient->IsFinalFailure()) {
        FailHttpOperation();
        return;
    }
    // Reports that precede a completion, or that belong to a kept connection
    // dropped before the next request, are no outcome.
    if (reason != kReasonCompleted || HttpClient->LastReport != THttpReport::Completed) return;
    // Any request that completes shows the session is still at work.
    Touch();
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

// No silence after a failure: the client learns of it at once instead of
// waiting for its own time-out.
void TPOP3SO::FailHttpOperation() {
    switch (HttpOperation) {
        case THttpOperation::Login:
            FailLogin("-ERR Mail server connection failed");
            break;
        case THttpOperation::Retrieve:
            HttpOperation = THttpOperation::None;
            AbandonConnection();
            break;
        case THttpOperation::CommitDelete:
            // The entries not yet handled stay on the service unmoved.
            HttpOperation = THttpOperation::None;
            CommitRunning = false;
            AbandonConnection();
            break;
        case THttpOperation::None:
            break;
    }
}

void TPOP3SO::AbandonConnection() {
    const uint8_t held = HeldFinishReason;
    CloseSocket();
    Finish(held != kReasonNone ? held : kReasonNetworkError);
}

void TPOP3SO::FailLogin(const std::string& reply) {
    LoginStep = 0;
    HttpOperation = THttpOperation::None;
    ClosePending = true;
    SendLine(reply);
}

void TPOP3SO::LoginFinished() {
    // A copy: the scan of the response does not touch the client's body.
    const std::string response = HttpClient->Body.Text;
    switch (LoginStep) {
        case 1:
            LoginGatewayAnswered(response);
            break;
        case 2:
            LoginFoldersAnswered(response);
            break;
        case 3:
            LoginInboxAnswered(response);
            break;
        default:
            break;
    }
}

void TPOP3SO::LoginGatewayAnswered(const std::string& response) {
    const int32_t status = HttpClient->StatusCode;
    if (status == kStatusUnauthorized) {
        FailLogin("-ERR User log in failed (maybe user " + UserName +
                  " not exists or password incorrect)");
        return;
    }
    if (status == kStatusProxyAuthRequired) {
        FailLogin("-ERR Proxy authentication failed");
        return;
    }
    std::string text = response;
    const std::string folderRoot = DecodeXmlEntities(ExtractTag(text, "hm:msgfolderroot", false));
    LoginStep = 2;
    if (!StartHttpRequest(kMethodPropfind, folderRoot, kFolderListBody)) return;
    SendStatusText(kStatusLoggedIn);
}

void TPOP3SO::LoginFoldersAnswered(const std::string& response) {
    std::string inbox;
    TTagScanner responses(response, "D:response");
    for (std::string element = responses.Next(); !element.empty(); element = responses.Next()) {
        const std::string special = ExtractTag(element, "hm:special", false);
        if (special == "deleteditems") {
            DeletedItemsHref = DecodeXmlEntities(ExtractTag(element, "D:href", false));
        } else if (special == "inbox") {
            inbox = DecodeXmlEntities(ExtractTag(element, "D:href", false));
        } else {
            continue;
        }
        if (!DeletedItemsHref.empty() && !inbox.empty()) {
            LoginStep = 3;
            if (!StartHttpRequest(kMethodPropfind, inbox, kInboxListBody)) return;
            SendStatusText(kStatusCheckingMail);
            return;
        }
    }
    FailLogin("-ERR Mail server answered without an inbox");
}

void TPOP3SO::LoginInboxAnswered(const std::string& response) {
    FillMaildrop(response, CurrentSettings()->CheckUnreadOnly, Drop);
    LoginStep = 0;
    HttpOperation = THttpOperation::None;
    SendStatusText(kStatusMailChecked);
    Pop3State = TPop3State::Transaction;
    SendOk("maildrop ready");
}
