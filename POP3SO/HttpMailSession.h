// THttpMailSession: the HTTPMail side of one POP3 session. It owns the
// session's HTTP client and runs the three jobs the session hands it over
// that client, one request at a time: the log-in (three PROPFIND requests,
// HttpMailLogin.cpp), the fetch of a message (a GET, HttpMailRetrieve.cpp)
// and the commit at QUIT (one MOVE per deleted message, HttpMailCommit.cpp).
// The shared plumbing (the client, the proxy route, starting a request,
// failures, the client's callbacks) is in HttpMailSession.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Option/Settings.h"
#include "POP3SO/HttpMailRelay.h"
#include "POP3SO/MailHandOff.h"
#include "ZSocket/ZSocket.h"
#include "httpCli/HttpCli.h"

// What the outstanding HTTP request is for.
enum class THttpOperation : uint8_t { None = 0, Login, Retrieve, CommitDelete };

// Which log-in request is outstanding.
enum class TLoginStep : uint8_t {
    None = 0,        // no log-in request outstanding
    Gateway = 1,     // the gateway: authentication and the folder root
    FolderList = 2,  // the folder root: the inbox and the deleted-items folder
    InboxList = 3,   // the inbox: the messages with their sizes
};

class THttpMailSession : public TMailHandOffs {
  public:
    explicit THttpMailSession(TMailCompletions& owner);
    // With settings of its own (the Options' connection test, before they
    // are stored) instead of the process-wide record.
    THttpMailSession(TMailCompletions& owner, std::shared_ptr<const THttpServerSetting> settings);
    // Frees the HTTP client, abandoning any outstanding request.
    ~THttpMailSession() override;
    THttpMailSession(const THttpMailSession&) = delete;
    THttpMailSession& operator=(const THttpMailSession&) = delete;

    void BeginLogin(const std::string& userName, const std::string& password) override;
    void BeginRetrieve(const std::string& href) override;
    void BeginTop(const std::string& href, int32_t lineCount) override;
    void CommitDeletions(Maildrop& drop) override;
    void ResumeMessageData() override;
    void CheckTimeout() override;

  private:
    // The handlers of the HTTP client's OnFinish and OnData.
    void HttpFinished(TZSocket* sender, uint8_t reason);
    void HttpData(THTTPClient* sender, std::string& piece);

    // Plumbing (HttpMailSession.cpp).
    // Starts a request; false (after the failure has been dealt with) when
    // the client refused it, or when it would take the credentials of an
    // https log-in over plain http (what names the URL in the log).
    bool StartHttpRequest(uint8_t method, const std::string& url, const std::string& body,
                          const char* what);
    // The URL would leave TLS although this session's credentials have gone
    // over it: true after logging the refusal and failing the job.
    bool RefuseDowngrade(const std::string& url, const char* what);
    void FailHttpOperation();
    // The settings this session goes by, taken at each use.
    std::shared_ptr<const THttpServerSetting> SettingsInUse() const;

    // Log-in (HttpMailLogin.cpp).
    void LoginFinished();
    void LoginGatewayAnswered(const std::string& response);
    void LoginFoldersAnswered(const std::string& response);
    void LoginInboxAnswered(const std::string& response);
    void FailLogin(const TLoginFault& fault);
    // The log-in's exchange failed: the client's cause becomes the fault.
    void FailLoginOnClient();
    // How the replies to the mail client name the outstanding step.
    const char* ReplyStepName() const;

    // Fetch (HttpMailRetrieve.cpp).
    void StartFetch(const std::string& href);
    void RetrieveData(THTTPClient* sender, std::string& piece);
    void RetrieveFinished();

    // Commit (HttpMailCommit.cpp).
    void RunCommitLoop();
    void EndCommit();

    TMailCompletions& Owner;
    // Null: the process-wide record.
    std::shared_ptr<const THttpServerSetting> OwnSettings;
    // The connection to the web-mail service.
    std::unique_ptr<THTTPClient> HttpClient;
    THttpOperation HttpOperation = THttpOperation::None;
    TLoginStep LoginStep = TLoginStep::None;
    // The POP3 user name of the log-in, for its failure line.
    std::string LoginUser;
    // URL of the account's deleted-items folder, learned during the log-in.
    std::string DeletedItemsHref;
    // URL of the inbox: its own entry in its listing is no message.
    std::string InboxUrl;
    // A request of this session went over TLS: from then on the credentials
    // go over nothing else (Basic sends the password itself, and a Digest
    // answer can be replayed).
    bool SecureOnly = false;
    // Turns the fetched data into the form the POP3 client wants.
    httpmail::TMessageRelay Relay;
    // The session's list while a commit runs.
    Maildrop* CommitDrop = nullptr;
    bool CommitRefused = false;  // the service answered a MOVE with a non-2xx status
};
