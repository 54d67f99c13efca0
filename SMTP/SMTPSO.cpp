// The connection side of the SMTP session: start-up, reception (command
// lines one at a time, DATA's text through the dot decoder), the bounds on
// what waits, output and the close. The commands are in SmtpCommands.cpp.
#include "SMTP/SMTPSO.h"

#include <algorithm>

#include "Option/Settings.h"
#include "POP3SO/MainWindow.h"
#include "SMTP/HttpMailSubmit.h"

TSMTPSO::TSMTPSO()
    : TSMTPSO([](TSubmitCompletions& session) -> std::unique_ptr<TSubmitHandOffs> {
          return std::make_unique<THttpMailSubmit>(session);
      }) {}

TSMTPSO::TSMTPSO(const TSubmitSideFactory& makeSubmitSide) : SubmitSide(makeSubmitSide(*this)) {
    const int32_t limit = CurrentSettings()->SMTPMaxMessage;
    if (limit > 0) MaxMessageBytes = static_cast<uint32_t>(limit);
    // A message arrives at the speed of the network, not a kilobyte an event.
    ReceivePieceBytes = 64 * 1024;
}

TSMTPSO::~TSMTPSO() {
    // The web-mail side goes first: an outstanding post is abandoned with
    // it, so none of its callbacks can reach a half-destroyed session.
    SubmitSide.reset();
    NotifyMainWindow(kMsgSessionRemoved, this, nullptr);
    std::fill(Password.begin(), Password.end(), '\0');
}

TSMTPSO* TSMTPSO::CreateOnSocket(plat::SocketHandle handle) {
    auto* session = new TSMTPSO();
    session->StartOnSocket(handle);
    return session;
}

void TSMTPSO::StartOnSocket(plat::SocketHandle handle) {
    AttachSocket(handle);
    PeerAddress = GetPeerAddress();
    ReceiveMode = 1;
    BaseEvents = plat::kEventRead | plat::kEventWrite | plat::kEventClose;
    SelectEvents(BaseEvents);
    Reply(220, std::string(kSmtpServerName) + " ESMTP Service Ready");
    NotifyMainWindow(kMsgSessionAdded, this, PeerAddress.c_str());
}

void TSMTPSO::DoRead() {
    if (IsOverReadBounds()) {
        // Left unread, the bytes stay with the kernel, whose window stops
        // the client; ResumeReading reads them once there is room.
        ReadHeld = true;
        return;
    }
    TZSocket::DoRead();
    if (CheckError()) return;
    TakeInput();
}

void TSMTPSO::DoWrite() {
    TZSocket::DoWrite();
    if (ClosePending && PendingSendBytes() == 0) {
        ClosePending = false;
        CloseSocket();
        Finish(kReasonCompleted);
        return;
    }
    // The reply has left whole: the lines that came meanwhile go on.
    TakeInput();
}

void TSMTPSO::Finish(uint8_t reason) {
    // A client that goes during DATA leaves half a message: it is dropped,
    // never posted.
    if (!Finished && InData) {
        InData = false;
        if (SubmitSide) SubmitSide->AbandonMessage();
    }
    TZSocket::Finish(reason);
}

void TSMTPSO::CheckTimeout() {
    TZSocket::CheckTimeout();
    if (Finished || Handle == plat::kInvalidSocket) return;
    if (LineClockRunning && !InData && !AwaitingSubmitSide && !ReadHeld &&
        plat::TickCount() - LineStartedAt >= kMaxSmtpLineSeconds * 1000u) {
        WriteLog(3, ThreadPrefix() + GetName() + ": client " + PeerAddress +
                        " did not end a command line within " +
                        std::to_string(kMaxSmtpLineSeconds) + " s; connection closed");
        ReceiveBuffer.clear();
        CloseSocket();
        Finish(kReasonTimeout);
        return;
    }
    if (SubmitSide) SubmitSide->CheckTimeout();
}

bool TSMTPSO::IsOverReadBounds() const {
    return ReceiveBuffer.size() > kMaxSmtpWaitingInputBytes ||
           PendingSendBytes() > kMaxSmtpPendingReplyBytes;
}

void TSMTPSO::ResumeReading() {
    if (!ReadHeld || Finished || Handle == plat::kInvalidSocket || IsOverReadBounds()) return;
    ReadHeld = false;
    DoRead();
}

bool TSMTPSO::CanTakeMore() const {
    // During DATA the web-mail side's back-pressure holds the client: what
    // it has not taken waits here and then in the kernel.
    return !Finished && Handle != plat::kInvalidSocket && !ClosePending && !AwaitingSubmitSide &&
           !IsOutputPending() && !ReceiveBuffer.empty() &&
           !(InData && !DataTooLarge && !SubmitSide->CanTakeData());
}

void TSMTPSO::TakeInput() {
    if (TakingInput) return;
    TakingInput = true;
    while (CanTakeMore()) {
        if (InData) {
            TakeDataInput();
            continue;
        }
        if (!TakeCommandLine()) break;
    }
    TakingInput = false;
    if (Finished) return;
    // The clock of an unfinished command line runs from its first octet.
    const bool unfinishedLine =
        !InData && !ReceiveBuffer.empty() && ReceiveBuffer.find('\n') == std::string::npos;
    if (!unfinishedLine) {
        LineClockRunning = false;
    } else if (!LineClockRunning) {
        LineClockRunning = true;
        LineStartedAt = plat::TickCount();
    }
    ResumeReading();
}

void TSMTPSO::DropInput(size_t octets) {
    ReceiveBuffer.erase(0, octets);
}

void TSMTPSO::TakeDataInput() {
    std::string piece;
    const size_t used = Dots.Decode(ReceiveBuffer, piece);
    DropInput(used);
    if (!DataTooLarge) {
        DataOctets += piece.size();
        if (DataOctets > MaxMessageBytes) {
            // The rest is read and dropped up to the end line, then 552.
            DataTooLarge = true;
            SubmitSide->AbandonMessage();
        } else if (!piece.empty()) {
            SubmitSide->AddMessageData(piece);
        }
    }
    if (Dots.Ended()) EndData();
}

bool TSMTPSO::TakeCommandLine() {
    const size_t lf = ReceiveBuffer.find('\n');
    if (lf == std::string::npos) {
        if (ReceiveBuffer.size() > kMaxCommandLineBytes) {
            if (!SkippingLongLine) {
                SkippingLongLine = true;
                Reply(500, "Line too long");
            }
            ReceiveBuffer.clear();
        }
        return false;
    }
    if (SkippingLongLine) {
        SkippingLongLine = false;
        DropInput(lf + 1);
        return true;
    }
    if (lf + 1 > kMaxCommandLineBytes) {
        DropInput(lf + 1);
        Reply(500, "Line too long");
        return true;
    }
    std::string line = ReceiveBuffer.substr(0, lf);
    DropInput(lf + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (AuthStage != TAuthStage::None) {
        RunAuthResponse(line);
    } else {
        RunCommandLine(line);
    }
    std::fill(line.begin(), line.end(), '\0');
    return true;
}

void TSMTPSO::Reply(int code, const std::string& text) {
    SendLine(std::to_string(code) + " " + text);
}

void TSMTPSO::ReplyLines(int code, const std::vector<std::string>& lines) {
    std::string reply;
    for (size_t i = 0; i < lines.size(); ++i) {
        reply += std::to_string(code) + (i + 1 < lines.size() ? "-" : " ") + lines[i] + "\r\n";
    }
    SendText(std::move(reply));
}

void TSMTPSO::CloseAfterReply(int code, const std::string& text) {
    // ClosePending first: the send runs DoWrite at once, which closes as
    // soon as the reply has left.
    ClosePending = true;
    Reply(code, text);
}

// ---------------------------------------------------------------------------
// Completions of the web-mail side
// ---------------------------------------------------------------------------

void TSMTPSO::ShowStatus(const std::string& text) {
    SendSessionStatus(this, text);
}

void TSMTPSO::ReportFailure(const std::string& text) {
    NotifyMainWindow(kMsgSessionFailed, this, text.c_str());
}

void TSMTPSO::MessageDataWanted() {
    if (InData) TakeInput();
}

void TSMTPSO::NoteActivity() {
    Touch();
}

bool TSMTPSO::HasEnded() const {
    return Finished;
}

void TSMTPSO::LogFailure(const std::string& text) {
    WriteLog(3, ThreadPrefix() + GetName() + ": " + text);
}
