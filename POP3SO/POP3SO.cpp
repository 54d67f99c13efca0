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
    if (IsOverReadBounds()) {
        // Left unread, the bytes stay with the kernel, whose window stops
        // the sender; no readable event comes again until the next receive
        // (ResumeReading).
        if (!ReadHeld) {
            ReadHeld = true;
            HeldSince = plat::TickCount();
        }
        return;
    }
    TZSocket::DoRead();
    // An error has already finished the socket with reason 3; the input is
    // dropped.
    if (CheckError()) return;
    TakeInput();
}

void TPOP3SO::DoClose() {
    if (!Finished && ErrorCode == 0 && ReceiveBuffer.size() == InputTaken && !AwaitingMailSide &&
        !IsOutputPending()) {
        ClosedNormally = true;
        WriteLog(4, ThreadPrefix() + GetName() + ": client " + PeerAddress +
                        " closed the connection between commands");
    }
    TZSocket::DoClose();
}

std::string TPOP3SO::EndNote() const {
    if (!FailureReply.empty()) return "log-in failed: " + FailureReply;
    if (ClosedNormally) return "closed by the client";
    return std::string();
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
    // The reply has left whole: the commands that came meanwhile go on, and
    // a held reading with them.
    TakeCommands();
}

void TPOP3SO::CheckTimeout() {
    TZSocket::CheckTimeout();
    if (!Finished && Handle != plat::kInvalidSocket && LineTookTooLong()) {
        DropSlowLine();
        return;
    }
    if (!Finished && MailSide) MailSide->CheckTimeout();
}

TPOP3SO::TLineEnd TPOP3SO::FindLineEnd(std::string_view text, size_t from) {
    const size_t n = text.size();
    for (size_t i = text.find_first_of("\r\n", from); i != std::string_view::npos;
         i = text.find_first_of("\r\n", i + 1)) {
        if (text[i] == '\n') {
            if (i + 1 == n) return {i + 1, '\r'};
            return {text[i + 1] == '\r' ? i + 2 : i + 1, 0};
        }
        // A CR: the octet after it decides.
        if (i + 1 == n) return {};
        if (text[i + 1] == '\n') return {i + 2, 0};
        if (text[i + 1] == '\r') {
            if (i + 2 == n) return {i + 2, '\n'};
            return {text[i + 2] == '\n' ? i + 3 : i + 2, 0};
        }
    }
    return {};
}

bool TPOP3SO::ScanInput() {
    const std::string_view input(ReceiveBuffer);
    if (LingeringEnd != 0 && input.size() > TailStart) {
        if (input[TailStart] == LingeringEnd) {
            // The rest of the line end before: with that line if it still
            // waits, else dropped with it.
            if (InputTaken == TailStart) ++InputTaken;
            ++TailStart;
        }
        LingeringEnd = 0;
    }
    bool lineEnded = false;
    for (;;) {
        const std::string_view tail = input.substr(TailStart);
        const TLineEnd end = FindLineEnd(tail, ScanFrom);
        if (end.Length == 0) {
            if (tail.size() > kMaxReceiveBytes) return false;
            // A CR at the end waits for the octet that decides it.
            ScanFrom = !tail.empty() && tail.back() == '\r' ? tail.size() - 1 : tail.size();
            break;
        }
        if (end.Length > kMaxReceiveBytes) return false;
        // The line that just ended was timed from its first octet.
        if (!lineEnded && LineTookTooLong()) SlowLineEnded = true;
        TailStart += end.Length;
        ScanFrom = 0;
        LingeringEnd = end.Lingering;
        lineEnded = true;
    }
    if (TailStart == input.size()) {
        LineClockRunning = false;
    } else if (lineEnded || !LineClockRunning) {
        // The unfinished line began with this input.
        LineClockRunning = true;
        LineStartedAt = plat::TickCount();
    }
    return true;
}

void TPOP3SO::TakeInput() {
    if (!ScanInput()) {
        DropOversizedInput();
        return;
    }
    if (SlowLineEnded || LineTookTooLong()) {
        DropSlowLine();
        return;
    }
    TakeCommands();
}

bool TPOP3SO::TakeLine(std::string& line) {
    if (InputTaken >= TailStart) return false;
    const std::string_view waiting(ReceiveBuffer.data() + InputTaken, TailStart - InputTaken);
    const size_t length = FindLineEnd(waiting).Length;
    line.assign(waiting.substr(0, length));
    InputTaken += length;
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
    // The taken lines leave the buffer in one step, not one at a time.
    if (InputTaken > 0 && InputTaken <= ReceiveBuffer.size()) {
        ReceiveBuffer.erase(0, InputTaken);
        TailStart -= InputTaken;
        InputTaken = 0;
    }
    ResumeReading();
}

bool TPOP3SO::IsOverReadBounds() const {
    return ReceiveBuffer.size() - InputTaken > kMaxReceiveBytes ||
           PendingSendBytes() > kMaxPendingReplyBytes;
}

void TPOP3SO::ResumeReading() {
    if (!ReadHeld || Finished || Handle == plat::kInvalidSocket || IsOverReadBounds()) return;
    ReadHeld = false;
    if (LineClockRunning) LineStartedAt += plat::TickCount() - HeldSince;
    DoRead();
}

bool TPOP3SO::LineTookTooLong() const {
    // After QUIT nothing more is taken: what follows it does not matter.
    if (!LineClockRunning || CommitRunning || ClosePending) return false;
    const uint32_t upTo = ReadHeld ? HeldSince : plat::TickCount();
    return upTo - LineStartedAt >= kMaxLineSeconds * 1000u;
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
    TakeCommands();
}

void TPOP3SO::ClearInput() {
    ReceiveBuffer.clear();
    ReceiveBuffer.shrink_to_fit();
    InputTaken = TailStart = ScanFrom = 0;
    LingeringEnd = 0;
    LineClockRunning = false;
    SlowLineEnded = false;
}

void TPOP3SO::DropOversizedInput() {
    WriteLog(3, ThreadPrefix() + GetName() + ": client " + PeerAddress + " sent more than " +
                    std::to_string(kMaxReceiveBytes) +
                    " bytes without a command line; connection closed");
    ClearInput();
    CloseSocket();
    Finish(kReasonNetworkError);
}

void TPOP3SO::DropSlowLine() {
    WriteLog(3, ThreadPrefix() + GetName() + ": client " + PeerAddress +
                    " did not end a command line within " + std::to_string(kMaxLineSeconds) +
                    " s; connection closed");
    ClearInput();
    CloseSocket();
    Finish(kReasonTimeout);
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
