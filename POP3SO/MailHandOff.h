// Where the POP3 session meets the side that talks to the web-mail service.
// The session hands three jobs over (the log-in after PASS, the fetch of a
// message for RETR and TOP, the moving of deleted messages at QUIT) and hears
// how each ended through TMailCompletions. Both sides run on the session's
// worker thread; a completion may come from inside a hand-off or from a later
// event of that thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "POP3SO/Maildrop.h"

// Why a log-in failed; the session words the reply and the user's text
// (LoginFailureText.h).
enum class TLoginFailure : uint8_t {
    BadCredentials,     // the service refused the user name or password (401)
    ProxyRefused,       // the proxy refused its credentials (407)
    NoInbox,            // the folder list named no inbox or deleted-items folder
    StepRefused,        // a log-in step was answered with an error status
    ServerError,        // ... with a 5xx: the service's own trouble
    ConnectionRefused,  // nothing listens at the service's address
    HostNotFound,       // the service's host name does not resolve
    TimedOut,           // the service did not answer in time
    ConnectionLost,     // the exchange with the service broke off
    CertUnknownIssuer,  // the service's certificate: from a CA nobody here trusts
    CertHostMismatch,   // ... for another host
    CertExpired,        // ... expired or not yet valid
    CertRejected,       // ... refused for another fault
    TlsFailed,          // the TLS handshake failed otherwise
    LeftHttps,          // plain http was asked for after https, and refused
    ProxyUnreachable,   // the proxy cannot be reached
    ProxyDenied,        // the proxy refused the connection with an HTTP status
};

// A failed log-in: why, and what the texts name. Step names the refused step
// ("log-in", "folder list", "inbox listing"); HttpStatus is the status it, or
// the proxy, answered; Host is the host that could not be found or whose
// certificate was refused, or the proxy.
struct TLoginFault {
    TLoginFault(TLoginFailure why) : Why(why) {}  // NOLINT: a bare cause is a fault
    TLoginFault(TLoginFailure why, std::string step, int32_t httpStatus, std::string host = {})
        : Why(why), Step(std::move(step)), HttpStatus(httpStatus), Host(std::move(host)) {}
    TLoginFailure Why;
    std::string Step;
    int32_t HttpStatus = 0;
    std::string Host;
};

// What the POP3 session asks of its mail side.
class TMailHandOffs {
  public:
    virtual ~TMailHandOffs() = default;

    // Starts the log-in with the POP3 credentials; sends nothing to the POP3
    // client itself. Ends with LoginSucceeded or LoginFailed.
    virtual void BeginLogin(const std::string& userName, const std::string& password) = 0;
    // Starts fetching the whole message at href. The data comes through
    // SendMessageData, already in the form the POP3 client wants; the end
    // through FetchDone or FetchFailed.
    virtual void BeginRetrieve(const std::string& href) = 0;
    // As BeginRetrieve, the header block and then lineCount body lines.
    virtual void BeginTop(const std::string& href, int32_t lineCount) = 0;
    // QUIT in the transaction state: moves every entry of drop marked
    // deleted to the deleted-items folder, one at a time, taking entries off
    // the head of drop as it goes. Ends with CommitDone or CommitFailed. drop
    // stays the session's and outlives the mail side.
    virtual void CommitDeletions(Maildrop& drop) = 0;
    // The POP3 client has taken most of what was pending: a fetch that
    // stopped reading (SendMessageData answered false) reads on.
    virtual void ResumeMessageData() = 0;
    // The session's periodic time-out check: a request whose server has
    // stayed silent too long is ended, and its job fails.
    virtual void CheckTimeout() {}
};

// What the mail side reports back to the POP3 session.
class TMailCompletions {
  public:
    // The log-in is done: listing is the inbox; the session enters the
    // transaction state and answers PASS.
    virtual void LoginSucceeded(Maildrop listing) = 0;
    // The log-in failed: the session sends its "-ERR" reply and the
    // connection closes after it.
    virtual void LoginFailed(const TLoginFault& fault) = 0;
    // A piece of the message being fetched, to go to the client unchanged;
    // the session may take the text instead of copying it. False: more than
    // the session wants to hold is waiting for the client, and the mail side
    // reads no more data until ResumeMessageData.
    virtual bool SendMessageData(std::string& data) = 0;
    // The fetch has delivered everything: the session closes the multi-line
    // reply.
    virtual void FetchDone() = 0;
    // The fetch broke off: the client cannot be given a whole message, so
    // the connection closes at once.
    virtual void FetchFailed() = 0;
    // The commit went through the whole list; allMoved is false when the
    // service refused one of the moves.
    virtual void CommitDone(bool allMoved) = 0;
    // The commit broke off; the entries not yet handled stay unmoved, and
    // the session answers QUIT with "-ERR" before it closes.
    virtual void CommitFailed() = 0;

    // A status text for the session's row in the main window.
    virtual void ShowStatus(const std::string& text) = 0;
    // The mail side is at work: the session is not idle.
    virtual void NoteActivity() = 0;
    // The session has finished and waits only for its release; the mail
    // side takes no further step.
    virtual bool HasEnded() const = 0;
    // A failure line for the log, under the session's name.
    virtual void LogFailure(const std::string& text) = 0;

  protected:
    ~TMailCompletions() = default;
};
