// TPOP3SO: the server side of one POP3 connection from the user's mail
// client (RFC 1939). It greets the client, takes its command lines, keeps the
// AUTHORIZATION and TRANSACTION states, answers the maildrop commands from its
// Maildrop and hands three jobs to its mail side (TMailHandOffs, normally a
// THttpMailSession): the log-in after PASS, the fetch of a message for RETR
// and TOP, and the moving of deleted messages at QUIT. Everything runs on the
// worker thread that made the session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "POP3SO/MailHandOff.h"
#include "POP3SO/Maildrop.h"
#include "ZSocket/ZSocket.h"

enum class TPop3State : uint8_t { Authorization = 0, Transaction = 1 };

// Command values, as ParseCommand gives them; kCmdUnknown when a line
// matches no command word.
enum TPop3Command : uint8_t {
    kCmdUser = 0,
    kCmdPass = 1,
    kCmdStat = 2,
    kCmdList = 3,
    kCmdRetr = 4,
    kCmdDele = 5,
    kCmdNoop = 6,
    kCmdRset = 7,
    kCmdQuit = 8,
    kCmdTop = 9,
    kCmdUidl = 10,
    kCmdApop = 11,
    kCmdUnknown = 12,
};

// The name in the greeting "+OK Vazivod Ovida POP3 Service Ready".
constexpr const char* kPop3ServerName = "Vazivod Ovida";
// A command line longer than this (or input that grows beyond it without a
// line end) closes the connection. Complete lines that wait beyond it stop
// the reading instead: the kernel's window then holds the sender back, so
// one connection cannot exhaust the memory of the whole process.
constexpr size_t kMaxReceiveBytes = 64 * 1024;
// While more than this of the replies waits to go out, nothing more is read
// from the client either.
constexpr size_t kMaxPendingReplyBytes = 64 * 1024;
// A command line must end within this time from its first octet: a client
// that trickles a line octet by octet would otherwise hold its worker for
// good, each octet counting as activity.
constexpr uint32_t kMaxLineSeconds = 60;

class TPOP3SO : public TZSocket, private TMailCompletions {
  public:
    // Makes the mail side of a session, given the session's completions.
    using TMailSideFactory =
        std::function<std::unique_ptr<TMailHandOffs>(TMailCompletions& session)>;

    // An empty maildrop, in AUTHORIZATION, with a THttpMailSession as its
    // mail side.
    TPOP3SO();
    // The same with another mail side (a scripted one, in tests).
    explicit TPOP3SO(const TMailSideFactory& makeMailSide);
    // The mail side first (with it any outstanding request), then the
    // session-removed message to the main window, then the maildrop, then
    // the socket part.
    ~TPOP3SO() override;

    // A new session, then the start-up steps on the accepted socket. Check
    // Finished afterwards: a session whose socket failed during start-up has
    // already finished with reason 3.
    static TPOP3SO* CreateOnSocket(plat::SocketHandle handle);
    // The start-up steps alone, for an object made some other way (a
    // subclass): attach, peer address, line mode, events narrowed to read,
    // write and close, the greeting, the session-added message.
    void StartOnSocket(plat::SocketHandle handle);

    const char* ClassName() const override { return "TPOP3SO"; }

    // Reception: what arrived joins the pending input, and the complete
    // command lines in it are taken one at a time (TakeCommands).
    void DoRead() override;
    // Sends pending output; closes the session once ClosePending is set and
    // nothing is left to send; once the last reply has left whole, takes
    // the next command lines.
    void DoWrite() override;
    // While a commit started by QUIT runs, the session's end (the client
    // closing, say) is held until the commit is over: the deletions go ahead
    // once QUIT is given. A time-out still ends it at once.
    void Finish(uint8_t reason) override;
    // The client's close: between commands (nothing half-sent, no reply
    // owed) it is the client's way to end, not a network error.
    void DoClose() override;
    // The inactivity limit of the POP3 connection, then the mail side's
    // limit on a silent server.
    void CheckTimeout() override;

    // Recognition: the command value of a line (kCmdUnknown for none).
    static uint8_t ParseCommand(const std::string& line);
    // Where a command line ends. CR LF, LF, CR CR and LF CR each end a
    // line; a CR followed by any other octet is part of the line. Length is
    // the first line of text with its line end (0 while none is complete);
    // the search for its end starts at `from`, before which text holds no
    // line end. When the end found closes text, Lingering is the octet that,
    // coming next, still belongs to it (CR after LF, LF after CR CR: the
    // CR CR LF of a CR LF written through a text-mode stream).
    struct TLineEnd {
        size_t Length = 0;
        char Lingering = 0;
    };
    static TLineEnd FindLineEnd(std::string_view text, size_t from = 0);
    // Word n of a line: 0 the command word, 1 the first argument ...; blanks
    // separate, the scan stops at the first CR or LF.
    static std::string GetWord(const std::string& line, int n);
    // The PASS argument: everything after the blanks that follow the command
    // word, up to the first CR or LF, inner and trailing blanks kept
    // (RFC 1939 lets a password hold blanks).
    static std::string GetPassArgument(const std::string& line);

    // The session closes as soon as its pending output has left.
    bool IsClosePending() const { return ClosePending; }
    // A command handed to the mail side has not been answered yet (a log-in,
    // a fetch or a commit is under way); the next command waits for it.
    bool IsAwaitingMailSide() const { return AwaitingMailSide; }
    // A complete command line waits in the pending input.
    bool HasWaitingLine() const { return InputTaken < TailStart; }
    // The session has left a readable event unanswered: its pending input
    // or its pending replies are over their bounds.
    bool IsReadingHeld() const { return ReadHeld; }

    // Read by the main window while it handles this session's messages.
    std::string PeerAddress;
    std::string UserName;  // the argument of the last USER command
    // What the line that logs the session's end adds to its reason: why the
    // log-in failed, or that the client closed between commands; empty
    // otherwise.
    std::string EndNote() const;

  private:
    using THandler = void (TPOP3SO::*)(const std::string& line);
    // One command: its value, its four-character word and its handler in
    // each state.
    struct TCommandEntry {
        uint8_t Command;
        std::string_view Word;
        THandler InAuthorization;
        THandler InTransaction;
    };
    static const TCommandEntry kCommandTable[];

    // Takes the complete command lines of the pending input in order, each
    // only once the reply to the one before has been sent whole and no
    // hand-off is outstanding; then reads on if the reading was held.
    void TakeCommands();
    // The next complete line (its line end included) off the front of the
    // pending input; false when none is complete.
    bool TakeLine(std::string& line);
    // After input arrived: finds the line ends in it, enforces the bounds on
    // a line's length and time, then takes the commands.
    void TakeInput();
    // Moves TailStart past the lines the new input completed; false when a
    // line is over kMaxReceiveBytes.
    bool ScanInput();
    // The pending input or the pending replies are over their bounds.
    bool IsOverReadBounds() const;
    // Reads what a held readable event announced, once under the bounds.
    void ResumeReading();
    // The unfinished line has taken longer than kMaxLineSeconds.
    bool LineTookTooLong() const;
    // Recognition and dispatch of one line.
    void RunCommandLine(const std::string& line);
    // Marks a hand-off's answer as outstanding (PASS's log-in, RETR's and
    // TOP's fetch, QUIT's commit); its completion releases it.
    void AwaitMailSide();
    // A completion has answered: the held commands may go on (at once, or
    // once the reply has left).
    void ReleaseMailSide();

    // Dispatch of a recognised command by Pop3State.
    void ProcessCommand(uint8_t command, const std::string& line);
    // A message-number argument to a 0-based entry index; on failure the
    // reply has been sent and the result is empty.
    std::optional<int> CheckMsgNumber(const std::string& text);

    void CmdUser(const std::string& line);
    void CmdPass(const std::string& line);
    void CmdStat(const std::string& line);
    void CmdList(const std::string& line);
    void CmdRetr(const std::string& line);
    void CmdDele(const std::string& line);
    void CmdNoop(const std::string& line);
    void CmdRset(const std::string& line);
    void CmdQuitAuthorization(const std::string& line);
    void CmdQuitTransaction(const std::string& line);
    void CmdTop(const std::string& line);
    void CmdUidl(const std::string& line);
    void RefuseBeforeLogin(const std::string& line);
    void RefuseInTransaction(const std::string& line);
    // LIST and UIDL: with an argument the one entry, without it the
    // multi-line listing of every entry not marked deleted, each as its
    // number and item (its size, or its unique-id).
    void SendListing(const std::string& line, const std::string& listingHead,
                     std::string (*item)(const Maildrop& drop, int index));

    // Every reply leaves through SendLine; these compose the common ones.
    // "+OK", or "+OK " followed by text.
    void SendOk(const std::string& text = std::string());
    // "-ERR " followed by text.
    void SendErr(const std::string& text);
    // ClosePending := true, then "+OK POP3 server signing off": the session
    // closes and finishes with reason 1 once the reply has left.
    void SignOff();

    // Closes the connection of a client whose input outgrew kMaxReceiveBytes.
    void DropOversizedInput();
    // Closes the connection of a client whose line took over kMaxLineSeconds.
    void DropSlowLine();
    // The pending input is gone: the offsets into it start again.
    void ClearInput();
    // Closes the POP3 connection at once and finishes (with the held reason,
    // if any, else reason 3).
    void AbandonConnection();

    // The hand-offs (Pop3HandOffs.cpp). BeginLogin: UserName and Password
    // are set, nothing is sent now. BeginRetrieve and BeginTop: called after
    // the "+OK" reply has been handed to SendLine. CommitDeletions: QUIT in
    // Transaction; the final reply waits for the commit's end.
    void BeginLogin();
    // After a send: a fetch held back for a slow client reads on once the
    // pending output has drained enough.
    void RelayDrained();
    void BeginRetrieve(int index);
    void BeginTop(int index, int32_t lineCount);
    void CommitDeletions();

    // The completions of the mail side (Pop3HandOffs.cpp).
    void LoginSucceeded(Maildrop listing) override;
    void LoginFailed(const TLoginFault& fault) override;
    bool SendMessageData(std::string& data) override;
    void FetchDone() override;
    void FetchFailed() override;
    void CommitDone(bool allMoved) override;
    void CommitFailed() override;
    // The session-status message with the text (UTF-8) to the main window;
    // nothing while no main window is set.
    void ShowStatus(const std::string& text) override;
    void NoteActivity() override;
    bool HasEnded() const override;
    void LogFailure(const std::string& text) override;

    TPop3State Pop3State = TPop3State::Authorization;
    bool ClosePending = false;
    std::string Password;      // never logged
    std::string FailureReply;  // the reply of a failed log-in, for EndNote
    Maildrop Drop;
    // The end of the message data sent so far, enough for the end test.
    std::string RetrTail;
    // The mail side was told to stop reading message data until the client
    // has taken most of what is pending (RelayDrained).
    bool MessageDataHeld = false;
    // From QUIT in Transaction until the commit has ended.
    bool CommitRunning = false;
    // From a hand-off until its completion; commands wait meanwhile.
    bool AwaitingMailSide = false;
    // TakeCommands is running (a completion or DoWrite inside a command
    // handler leaves the taking of the next line to it).
    bool TakingCommands = false;
    uint8_t HeldFinishReason = kReasonNone;
    // The pending input (ReceiveBuffer): lines before InputTaken have been
    // taken (dropped from the front once the taking stops); those from there
    // to TailStart are complete and wait; from TailStart on is the unfinished
    // line, of which the first ScanFrom octets hold no line end.
    size_t InputTaken = 0;
    size_t TailStart = 0;
    size_t ScanFrom = 0;
    // The octet that, arriving next, belongs to the line end before it.
    char LingeringEnd = 0;
    // The unfinished line's first octet came at LineStartedAt (ticks); the
    // time the reading was held does not count.
    bool LineClockRunning = false;
    uint32_t LineStartedAt = 0;
    // A line ended, but only after kMaxLineSeconds.
    bool SlowLineEnded = false;
    // A readable event was left unanswered at HeldSince.
    bool ReadHeld = false;
    uint32_t HeldSince = 0;
    // Made by the constructor; freed first in the destructor.
    std::unique_ptr<TMailHandOffs> MailSide;
};
