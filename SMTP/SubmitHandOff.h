// Where the SMTP session meets the side that hands messages to the web-mail
// service. The session hands over the log-in (AUTH) and, per message, the
// envelope and the message data as DATA delivers it; it hears how each ended
// through TSubmitCompletions. Both sides run on the session's worker thread;
// a completion may come from inside a hand-off or from a later event.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "POP3SO/MailHandOff.h"

class TSubmitHandOffs {
  public:
    virtual ~TSubmitHandOffs() = default;
    // The log-in at the gateway with the AUTH credentials. Ends with
    // LoginAccepted or LoginFailed.
    virtual void BeginLogin(const std::string& userName, const std::string& password) = 0;
    // After a log-in that was accepted: the service named where messages go.
    virtual bool HasSendGateway() const = 0;
    // A message begins (DATA was accepted): its envelope.
    virtual void BeginMessage(const std::string& sender,
                              const std::vector<std::string>& recipients) = 0;
    // A piece of the message as the client sent it, dot-unstuffed; the side
    // may take the text.
    virtual void AddMessageData(std::string& piece) = 0;
    // False while the side holds as much of the message as it will take for
    // now (the service is slower than the client): the session stops reading
    // until MessageDataWanted.
    virtual bool CanTakeData() const { return true; }
    // The message is complete: it goes to the service. Ends with
    // MessagePosted or MessageRefused.
    virtual void EndMessage() = 0;
    // The message will not be completed (too large, the client went): what
    // was gathered is dropped and nothing is posted.
    virtual void AbandonMessage() = 0;
    // The session's periodic check: a silent service is given up on.
    virtual void CheckTimeout() {}
};

class TSubmitCompletions {
  public:
    virtual void LoginAccepted() = 0;
    // Why, in the causes the POP3 side names too; the session words the
    // reply and the row from the same table.
    virtual void LoginFailed(const TLoginFault& fault) = 0;
    virtual void MessagePosted() = 0;
    // The side can take more of the message again.
    virtual void MessageDataWanted() = 0;
    // The service refused the message or could not be reached; why is the
    // text of the 554 reply (the HTTP status, for a refusal).
    virtual void MessageRefused(const std::string& why) = 0;

    // A status text for the session's row in the main window.
    virtual void ShowStatus(const std::string& text) = 0;
    // The web-mail side is at work: the session is not idle.
    virtual void NoteActivity() = 0;
    // The session has finished; the side takes no further step.
    virtual bool HasEnded() const = 0;
    // A failure line for the log, under the session's name.
    virtual void LogFailure(const std::string& text) = 0;

  protected:
    ~TSubmitCompletions() = default;
};
