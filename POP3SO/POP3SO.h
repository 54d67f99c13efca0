// TPOP3SO: the server side of one POP3 connection from the user's mail
// client (RFC 1939). It greets the client, takes its command lines, keeps the
// AUTHORIZATION and TRANSACTION states, answers the maildrop commands from its
// Maildrop and hands three jobs to its HTTPMail side: the log-in after PASS,
// the fetch of a message for RETR and TOP, and the moving of deleted messages
// at QUIT. Everything runs on the worker thread that made the session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "POP3SO/HttpMailRelay.h"
#include "POP3SO/Maildrop.h"
#include "ZSocket/ZSocket.h"
#include "httpCli/HttpCli.h"

enum class TPop3State : uint8_t { Authorization = 0, Transaction = 1 };

// What the outstanding HTTP request is for.
enum class THttpOperation : uint8_t { None = 0, Login, Retrieve, CommitDelete };

// Command values: the positions in the command table; kCmdUnknown when a
// line matches none of them.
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
// A client whose pending input grows beyond this without being taken as a
// command is disconnected, so one connection cannot exhaust the memory of
// the whole process.
constexpr size_t kMaxReceiveBytes = 64 * 1024;

class TPOP3SO : public TZSocket {
  public:
    // Create: an empty maildrop, LoginStep 0, HttpOperation None.
    TPOP3SO();
    // Destroy: the HTTP client first, then the session-removed message to
    // the main window, then the maildrop, then the socket part.
    ~TPOP3SO() override;

    // Create, then the start-up steps on the accepted socket. Check Finished
    // afterwards: a session whose socket failed during start-up has already
    // finished with reason 3.
    static TPOP3SO* CreateOnSocket(plat::SocketHandle handle);
    // The start-up steps alone, for an object made some other way (a
    // subclass): attach, peer address, line mode, events narrowed to read,
    // write and close, the greeting, the session-added message.
    void StartOnSocket(plat::SocketHandle handle);

    const char* ClassName() const override { return "TPOP3SO"; }

    // Reception and processing of one command line.
    void DoRead() override;
    // Sends pending output; closes the session once ClosePending is set and
    // nothing is left to send.
    void DoWrite() override;
    // While a commit started by QUIT runs, the session's end (the client
    // closing, say) is held until the commit is over: the deletions go ahead
    // once QUIT is given. A time-out still ends it at once.
    void Finish(uint8_t reason) override;

    // Recognition: the command value of a line (kCmdUnknown for none).
    static uint8_t ParseCommand(const std::string& line);
    // Word n of a line: 0 the command word, 1 the first argument ...; blanks
    // separate, the scan stops at the first CR or LF.
    static std::string GetWord(const std::string& line, int n);
    // The PASS argument: everything after the blanks that follow the command
    // word, up to the first CR or LF, inner and trailing blanks kept
    // (RFC 1939 lets a password hold blanks).
    static std::string GetPassArgument(const std::string& line);
    // A message-number argument to a 0-based entry index; on failure the
    // reply has been sent and the result is empty.
    std::optional<int> CheckMsgNumber(const std::string& text);
    // Dispatch of a recognised command by Pop3State.
    void ProcessCommand(uint8_t command, const std::string& line);

    // Every reply leaves through SendLine; these compose the common ones.
    // "+OK", or "+OK " followed by text.
    void SendOk(const std::string& text = std::string());
    // "-ERR " followed by text.
    void SendErr(const std::string& text);
    // ClosePending := true, then "+OK POP3 server signing off": the session
    // closes and finishes with reason 1 once the reply has left.
    void SignOff();
    // The session-status message (1225) with a status text (UTF-8) to the
    // main window; nothing while no main window is set.
    void SendStatusText(const std::string& text);
    // A session that ends with an "-ERR" reply: one failure line in the log
    // (the step, the HTTP status or socket error, the user; never the
    // password) and the failure message (1228) with the reply's text to the
    // main window.
    void ReportFailure(const std::string& step, const std::string& reply);

    // Hand-offs to the HTTPMail side. The session calls them and relies on
    // these contracts:
    // BeginLogin: UserName and Password are set; sends nothing now. When the
    // log-in ends it either sets ClosePending and sends one "-ERR" reply, or
    // fills Drop, sets Pop3State to Transaction and sends
    // "+OK maildrop ready".
    virtual void BeginLogin();
    // BeginRetrieve: starts fetching the whole message of entry `index`; the
    // data then goes to the client through SendText, then the terminator.
    // Called after the "+OK %d octets" reply has been handed to SendLine.
    virtual void BeginRetrieve(int index);
    // BeginTop: as BeginRetrieve, the header block and then TopLineCount
    // body lines (RFC 1939 TOP). Called after the "+OK" reply.
    virtual void BeginTop(int index);
    // CommitDeletions: QUIT in Transaction. Moves every entry marked deleted
    // to the deleted-items folder, one request at a time, then SignOff()
    // (or "-ERR some deleted messages not removed" when the service refused
    // a move, and the close).
    virtual void CommitDeletions();

    // The HTTPMail side's handlers of the HTTP client's OnFinish and OnData.
    void HttpFinished(TZSocket* sender, uint8_t reason);
    void HttpData(THTTPClient* sender, const std::string& piece);

    // Fields beyond those of TZSocket. PeerAddress and UserName are read by
    // the main window while it handles this session's messages.
    std::string PeerAddress;
    TPop3State Pop3State = TPop3State::Authorization;
    bool ClosePending = false;
    std::string UserName;
    std::string Password;  // never logged
    Maildrop Drop;
    // The connection to the web-mail service, owned, made by the
    // constructor. Freed first in the destructor, abandoning any outstanding
    // request.
    std::unique_ptr<THTTPClient> HttpClient;
    uint8_t LoginStep = 0;
    THttpOperation HttpOperation = THttpOperation::None;
    std::string RetrTail;
    std::string DeletedItemsHref;
    // The line count of the TOP being served, set by the TOP handler.
    int32_t TopLineCount = 0;

  private:
    using THandler = void (TPOP3SO::*)(const std::string& line);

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

    // Closes the connection of a client whose input outgrew kMaxReceiveBytes.
    void DropOversizedInput();

    // The HTTPMail side (HttpMailLogin.cpp, HttpMailRetrieve.cpp,
    // HttpMailCommit.cpp).
    void CreateHttpClient();
    void CopyProxySetting();
    // Starts a request; false (after the failure has been dealt with) when
    // the client refused it.
    bool StartHttpRequest(uint8_t method, const std::string& url, const std::string& body);
    void FailHttpOperation();
    void LoginFinished();
    void LoginGatewayAnswered(const std::string& response);
    void LoginFoldersAnswered(const std::string& response);
    void LoginInboxAnswered(const std::string& response);
    void FailLogin(const std::string& reply);
    void StartFetch(int index, bool top);
    void RetrieveFinished();
    void RunCommitLoop();
    void EndCommit();
    // Closes the POP3 connection at once and finishes with reason 3.
    void AbandonConnection();

    httpmail::TMessageRelay Relay;
    bool CommitRunning = false;
    bool CommitRefused = false;  // the service answered a MOVE with a non-2xx status
    uint8_t HeldFinishReason = kReasonNone;
};
