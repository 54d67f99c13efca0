// The POP3 session's side of its dealings with the mail side: the three
// hand-offs, what the session does with each completion, and the session's
// end while a commit runs.
#include "POP3SO/HttpMailText.h"
#include "POP3SO/LoginFailureText.h"
#include "POP3SO/MainWindow.h"
#include "POP3SO/POP3SO.h"

// Each hand-off marks its answer outstanding before it starts: a completion
// may come from inside the hand-off itself.
void TPOP3SO::BeginLogin() {
    AwaitMailSide();
    MailSide->BeginLogin(UserName, Password);
}

void TPOP3SO::BeginRetrieve(int index) {
    // The data follows the reply line, so it starts at a line start: an
    // empty message is closed by "." CR LF alone, whatever came before.
    RetrTail = "\r\n";
    AwaitMailSide();
    MailSide->BeginRetrieve(Drop.Href(index));
}

void TPOP3SO::BeginTop(int index, int32_t lineCount) {
    RetrTail = "\r\n";
    AwaitMailSide();
    MailSide->BeginTop(Drop.Href(index), lineCount);
}

void TPOP3SO::CommitDeletions() {
    CommitRunning = true;
    AwaitMailSide();
    MailSide->CommitDeletions(Drop);
}

void TPOP3SO::LoginSucceeded(Maildrop listing) {
    Drop = std::move(listing);
    Pop3State = TPop3State::Transaction;
    SendOk("maildrop ready");
    ReleaseMailSide();
}

void TPOP3SO::LoginFailed(const TLoginFault& fault) {
    const TLoginFailureText text = LoginFailureText(fault, UserName);
    // The main window keeps the words on the row for a while.
    NotifyMainWindow(kMsgSessionFailed, this, text.Words.c_str());
    FailureReply = text.Reply;
    // The session closes after the reply; nothing more is taken.
    ClosePending = true;
    AwaitingMailSide = false;
    SendErr(text.Reply);
}

namespace {

// While more than this waits to go to a slow POP3 client, the mail side reads
// no more from the web server; it reads on once it is down to the second.
constexpr size_t kHeldDataLimit = 1 << 20;
constexpr size_t kHeldDataResume = 256 << 10;

}  // namespace

bool TPOP3SO::SendMessageData(std::string& data) {
    constexpr size_t kTailOctets = 4;  // what the end test looks at
    if (data.size() >= kTailOctets) {
        RetrTail.assign(data, data.size() - kTailOctets, kTailOctets);
    } else {
        RetrTail += data;
        if (RetrTail.size() > kTailOctets) RetrTail.erase(0, RetrTail.size() - kTailOctets);
    }
    // A long message is activity, not an idle client.
    Touch();
    SendInBackground(std::move(data));
    MessageDataHeld = PendingSendBytes() > kHeldDataLimit;
    return !MessageDataHeld;
}

void TPOP3SO::RelayDrained() {
    if (!MessageDataHeld || PendingSendBytes() > kHeldDataResume) return;
    MessageDataHeld = false;
    if (MailSide) MailSide->ResumeMessageData();
}

void TPOP3SO::FetchDone() {
    const std::string terminator = httpmail::TerminatorFor(RetrTail);
    if (!terminator.empty()) SendText(terminator);
    ReleaseMailSide();
}

void TPOP3SO::FetchFailed() {
    AwaitingMailSide = false;
    AbandonConnection();
}

void TPOP3SO::CommitDone(bool allMoved) {
    CommitRunning = false;
    // The reply below ends the session; nothing more is taken.
    AwaitingMailSide = false;
    if (HeldFinishReason != kReasonNone || Handle == plat::kInvalidSocket) {
        // Nobody is left to hear the reply.
        AbandonConnection();
        return;
    }
    if (!allMoved) {
        // RFC 1939's wording for an UPDATE that could not remove everything.
        ClosePending = true;
        SendErr("some deleted messages not removed");
        return;
    }
    SignOff();
}

void TPOP3SO::CommitFailed() {
    CommitRunning = false;
    AwaitingMailSide = false;
    if (HeldFinishReason != kReasonNone || Handle == plat::kInvalidSocket) {
        AbandonConnection();
        return;
    }
    // QUIT gets its answer: the entries not yet handled stay unmoved.
    ClosePending = true;
    SendErr("some deleted messages not removed");
}

void TPOP3SO::ShowStatus(const std::string& text) {
    SendSessionStatus(this, text);
}

void TPOP3SO::NoteActivity() {
    Touch();
}

bool TPOP3SO::HasEnded() const {
    return Finished;
}

void TPOP3SO::LogFailure(const std::string& text) {
    WriteLog(3, ThreadPrefix() + GetName() + ": " + text);
}

void TPOP3SO::AbandonConnection() {
    const uint8_t held = HeldFinishReason;
    CloseSocket();
    Finish(held != kReasonNone ? held : kReasonNetworkError);
}

void TPOP3SO::Finish(uint8_t reason) {
    if (CommitRunning && reason != kReasonTimeout && !Finished) {
        // Held: the client's side is closed now, the report waits for the end
        // of the commit.
        if (HeldFinishReason == kReasonNone) HeldFinishReason = reason;
        if (Handle != plat::kInvalidSocket) CloseSocket();
        return;
    }
    TZSocket::Finish(reason);
}
