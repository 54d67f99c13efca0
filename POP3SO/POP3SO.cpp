// The connection side of the POP3 session: start-up, reception, output and
// the close. The command handlers are in Pop3Commands.cpp, the hand-offs to
// the mail side and its completions in Pop3HandOffs.cpp.
#include "POP3SO/POP3SO.h"

#include <algorithm>

#include "POP3SO/HttpMailSession.h"
#include "POP3SO/MainWindow.h"

TPOP3SO::TPOP3SO()
    : TPOP3SO([](TMailCompletions& session) -> std::unique_ptr<TMailHandOffs> {
          return std::make_unique<THttpMailSession>(session);
      }) {}

TPOP3SO::TPOP3SO(const TMailSideFactory& makeMailSide) : MailSide(makeMailSide(*this)) {}

TPOP3SO::~TPOP3SO() {
    // The mail side goes first: an outstanding request is abandoned with it,
    // so none of its callbacks can reach a half-destroyed session.
    MailSide.reset();
    NotifyMainWindow(kMsgSessionRemoved, this, nullptr);
    Drop.Clear();
    // The credentials leave memory with the session.
    std::fill(Password.begin(), Password.end(), '\0');
}

TPOP3SO* TPOP3SO::CreateOnSocket(plat::SocketHandle handle) {
    auto* session = new TPOP3SO();
    session->StartOnSocket(handle);
    return session;
}

void TPOP3SO::StartOnSocket(plat::SocketHandle handle) {
    AttachSocket(handle);
    PeerAddress = GetPeerAddress();
    ReceiveMode = 1;
    // Readable, writable and peer-closed only: an accepted socket has no
    // connection attempt to report. A failure runs the error chain.
    BaseEvents = plat::kEventRead | plat::kEventWrite | plat::kEventClose;
    SelectEvents(BaseEvents);
    SendLine(std::string("+OK ") + kPop3ServerName + " POP3 Service Ready");
    NotifyMainWindow(kMsgSessionAdded, this, PeerAddress.c_str());
}

void TPOP3SO::DoRead() {
    TZSocket::DoRead();
    // The base class appends at most one read per event, so the buffer is
    // never far past the bound when this test runs. Input waits here while
    // a reply is outstanding, so the bound also holds a client that sends
    // ahead without reading.
    if (ReceiveBuffer.size() > kMaxReceiveBytes) {
        DropOversizedInput();
        return;
    }
    // An error has already finished the socket with reason 3; the input is
    // dropped.
    if (CheckError()) return;
    TakeCommands();
}

void TPOP3SO::DoWrite() {
    TZSocket::DoWrite();
    RelayDrained();
    if (ClosePending && PendingSendBytes() == 0) {
        ClosePending = false;
        CloseSocket();
        Finish(kReasonCompleted);
        return;
    }
    // The reply has left whole: the commands that came meanwhile go on.
    if (!ReceiveBuffer.empty()) TakeCommands();
}

void TPOP3SO::CheckTimeout() {
    TZSocket::CheckTimeout();
    if (!Finished && MailSide) MailSide->CheckTimeout();
}

bool TPOP3SO::TakeLine(std::string& line) {
    const size_t end = ReceiveBuffer.find('\n');
    if (end == std::string::npos) return false;
    line.assign(ReceiveBuffer, 0, end + 1);
    ReceiveBuffer.erase(0, end + 1);
    return true;
}

void TPOP3SO::TakeCommands() {
    if (TakingCommands) return;
    TakingCommands = true;
    std::string line;
    // Each turn re-checks: the handler may have left output pending, handed
    // its answer to the mail side, asked for the close, or ended the session.
    while (!Finished && Handle != plat::kInvalidSocket && !ClosePending && !AwaitingMailSide &&
           !IsOutputPending() && TakeLine(line)) {
        RunCommandLine(line);
    }
    TakingCommands = false;
}

void TPOP3SO::RunCommandLine(const std::string& line) {
    const uint8_t command = ParseCommand(line);
    if (command == kCmdUnknown) {
        SendErr("Unsupported Command");
        return;
    }
    ProcessCommand(command, line);
}

void TPOP3SO::AwaitMailSide() {
    AwaitingMailSide = true;
}

void TPOP3SO::ReleaseMailSide() {
    AwaitingMailSide = false;
    if (!ReceiveBuffer.empty()) TakeCommands();
}

void TPOP3SO::DropOversizedInput() {
    WriteLog(3, ThreadPrefix() + GetName() + ": client " + PeerAddress + " sent more than " +
                    std::to_string(kMaxReceiveBytes) +
                    " bytes without a command line; connection closed");
    ReceiveBuffer.clear();
    ReceiveBuffer.shrink_to_fit();
    CloseSocket();
    Finish(kReasonNetworkError);
}

void TPOP3SO::SendOk(const std::string& text) {
    SendLine(text.empty() ? std::string("+OK") : "+OK " + text);
}

void TPOP3SO::SendErr(const std::string& text) {
    SendLine("-ERR " + text);
}

void TPOP3SO::SignOff() {
    // ClosePending first: the send runs DoWrite at once, which closes as
    // soon as the reply has left.
    ClosePending = true;
    SendOk("POP3 server signing off");
}
