// The HTTPMail log-in: three PROPFIND requests, each started from the
// completion of the one before, on the session's own HTTP client. The first
// authenticates at the gateway and names the folder root, the second lists
// the folders (the inbox and the deleted-items folder are picked), the third
// lists the inbox, which becomes the maildrop.
#include "Option/Settings.h"
#include "POP3SO/HttpMailSession.h"
#include "POP3SO/HttpMailText.h"

using namespace httpmail;

namespace {

constexpr int32_t kStatusUnauthorized = 401;
constexpr int32_t kStatusProxyAuthRequired = 407;

// How the log names each step.
const char* StepName(TLoginStep step) {
    switch (step) {
        case TLoginStep::Gateway:
            return "Log-in at the gateway";
        case TLoginStep::FolderList:
            return "Log-in (folder list)";
        case TLoginStep::InboxList:
            return "Log-in (inbox list)";
        case TLoginStep::None:
            break;
    }
    return "Log-in";
}

// A plain request through a proxy gets the proxy's own error page when the
// proxy refuses it; proxies mark theirs (RFC 9209's Proxy-Status, squid's
// X-Squid-Error), which a service's answer does not carry.
bool IsProxysOwnAnswer(const THTTPClient& client) {
    const TIdHeaderList& lines = client.ResponseHeaders.ExtraHeaders;
    return !client.RequestHeaders.ProxyServer.empty() &&
           !httpmail::GoesOverTls(client.Url, client.Scheme) &&
           (lines.IndexOfHeader("Proxy-Status") >= 0 || lines.IndexOfHeader("X-Squid-Error") >= 0);
}

}  // namespace

const char* THttpMailSession::ReplyStepName() const {
    switch (LoginStep) {
        case TLoginStep::Gateway:
            return "log-in";
        case TLoginStep::FolderList:
            return "folder list";
        case TLoginStep::InboxList:
            return "inbox listing";
        case TLoginStep::None:
            break;
    }
    return "log-in";
}

void THttpMailSession::BeginLogin(const std::string& userName, const std::string& password) {
    const std::string url = SettingsInUse()->HttpServer;
    HttpOperation = THttpOperation::Login;
    LoginStep = TLoginStep::Gateway;
    LoginUser = userName;
    HttpClient->SetUserName(userName);
    HttpClient->SetPassword(password);
    if (!StartHttpRequest(kMethodPropfind, url, kGatewayBody, "the gateway")) return;
    Owner.ShowStatus(kStatusLoggingIn);
}

void THttpMailSession::FailLogin(const TLoginFault& fault) {
    // One line for the log: the step, what the service or the network said,
    // and whose log-in it was (never the password).
    std::string cause = "no answer";
    if (HttpClient->ErrorCode != 0) {
        cause = "socket error " + WinSockErrorText(HttpClient->ErrorCode);
    } else if (HttpClient->StatusCode != 0) {
        cause = "HTTP status " + std::to_string(HttpClient->StatusCode);
        const std::string& algorithm = HttpClient->Auth.UnsupportedAlgorithm;
        if (!algorithm.empty()) cause += ", Digest algorithm " + algorithm + " not supported";
    }
    Owner.LogFailure(std::string(StepName(LoginStep)) + " failed: " + cause + "; user " +
                     LoginUser);
    LoginStep = TLoginStep::None;
    HttpOperation = THttpOperation::None;
    Owner.LoginFailed(fault);
}

void THttpMailSession::LoginFinished() {
    const int32_t status = HttpClient->StatusCode;
    // The gateway's 401 and 407 have replies of their own.
    const bool authRefusal = LoginStep == TLoginStep::Gateway &&
                             (status == kStatusUnauthorized || status == kStatusProxyAuthRequired);
    if (!authRefusal && !IsSuccessStatus(status)) {
        // An error page (a 500, a 401 that persists, a redirect loop's last
        // 3xx) lists nothing: reporting an empty mailbox would be false.
        // FailLogin logs the step and the status.
        const TLoginFailure why = IsProxysOwnAnswer(*HttpClient)   ? TLoginFailure::ProxyDenied
                                  : status >= 500 && status <= 599 ? TLoginFailure::ServerError
                                                                   : TLoginFailure::StepRefused;
        FailLogin(TLoginFault(why, ReplyStepName(), status,
                              why == TLoginFailure::ProxyDenied
                                  ? HttpClient->RequestHeaders.ProxyServer
                                  : std::string()));
        return;
    }
    // A copy: the scan of the response does not touch the client's body.
    const std::string response = HttpClient->Body.Text;
    switch (LoginStep) {
        case TLoginStep::Gateway:
            LoginGatewayAnswered(response);
            break;
        case TLoginStep::FolderList:
            LoginFoldersAnswered(response);
            break;
        case TLoginStep::InboxList:
            LoginInboxAnswered(response);
            break;
        case TLoginStep::None:
            break;
    }
}

void THttpMailSession::LoginGatewayAnswered(const std::string& response) {
    const int32_t status = HttpClient->StatusCode;
    if (status == kStatusUnauthorized) {
        // A challenge that could not be answered says nothing of the
        // password: the client hears that the service refused the log-in.
        if (!HttpClient->Auth.UnsupportedAlgorithm.empty()) {
            FailLogin(TLoginFault(TLoginFailure::StepRefused, ReplyStepName(), status));
            return;
        }
        FailLogin(TLoginFailure::BadCredentials);
        return;
    }
    if (status == kStatusProxyAuthRequired) {
        FailLogin(TLoginFailure::ProxyRefused);
        return;
    }
    std::string text = response;
    const std::string folderRoot = HrefForUse(ExtractTag(text, "hm:msgfolderroot", false));
    LoginStep = TLoginStep::FolderList;
    if (!StartHttpRequest(kMethodPropfind, folderRoot, kFolderListBody, "the folder root")) {
        return;
    }
    Owner.ShowStatus(kStatusLoggedIn);
}

void THttpMailSession::LoginFoldersAnswered(const std::string& response) {
    std::string inbox;
    TTagScanner responses(response, "D:response");
    for (std::string element = responses.Next(); !element.empty(); element = responses.Next()) {
        const std::string special = ExtractTag(element, "hm:special", false);
        if (special == "deleteditems") {
            DeletedItemsHref = HrefForUse(ExtractTag(element, "D:href", false));
        } else if (special == "inbox") {
            inbox = HrefForUse(ExtractTag(element, "D:href", false));
        } else {
            continue;
        }
        if (!DeletedItemsHref.empty() && !inbox.empty()) {
            // The MOVE of every deleted message names this folder.
            if (RefuseDowngrade(DeletedItemsHref, "the deleted-items folder")) return;
            LoginStep = TLoginStep::InboxList;
            InboxUrl = inbox;
            if (!StartHttpRequest(kMethodPropfind, inbox, kInboxListBody, "the inbox")) return;
            Owner.ShowStatus(kStatusCheckingMail);
            return;
        }
    }
    FailLogin(TLoginFailure::NoInbox);
}

void THttpMailSession::LoginInboxAnswered(const std::string& response) {
    Maildrop listing;
    FillMaildrop(response, SettingsInUse()->CheckUnreadOnly, listing, InboxUrl);
    // Refused now rather than at RETR or QUIT: the client then hears why
    // before it has been told of messages it cannot have.
    for (int i = 0; i < listing.EntryCount(); ++i) {
        if (RefuseDowngrade(listing.Href(i), "the message")) return;
    }
    LoginStep = TLoginStep::None;
    HttpOperation = THttpOperation::None;
    Owner.ShowStatus(kStatusMailChecked);
    Owner.LoginSucceeded(std::move(listing));
}
