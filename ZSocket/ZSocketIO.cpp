// TZSocket's data path: line and stream receiving, text and stream sending,
// the single send and receive calls with their error bookkeeping, and the
// inactivity time-out.
#include <algorithm>
#include <cstring>

#include "ZSocket/ZSocket.h"
#include "platform/buffer_pool.h"

namespace {

constexpr size_t kLineScratchBytes = 1024;  // line mode reads at most 1023 per event
constexpr size_t kStreamPieceBytes = 4096;
// A text handed over whole while output is pending is queued rather than
// appended from this size on.
constexpr size_t kQueueFromBytes = 16 * 1024;

bool IsLineEnd(char c) {
    return c == '\r' || c == '\n';
}

}  // namespace

// ---------------------------------------------------------------------------
// TStringStream
// ---------------------------------------------------------------------------

size_t TStringStream::Read(void* buf, size_t count) {
    if (pos_ >= data_.size()) {
        return 0;
    }
    const size_t n = std::min<uint64_t>(count, data_.size() - pos_);
    std::memcpy(buf, data_.data() + pos_, n);
    pos_ += n;
    return n;
}

size_t TStringStream::Write(const void* buf, size_t count) {
    if (pos_ > data_.size()) {
        data_.resize(pos_);
    }
    const size_t overlap = std::min<uint64_t>(count, data_.size() - pos_);
    data_.replace(pos_, overlap, static_cast<const char*>(buf), count);
    pos_ += count;
    return count;
}

// ---------------------------------------------------------------------------
// Single calls
// ---------------------------------------------------------------------------

int TZSocket::RawSend(const void* data, size_t len) {
    return plat::SendSocket(Handle, data, len);
}

int TZSocket::RawReceive(void* buf, size_t size) {
    return plat::RecvSocket(Handle, buf, size);
}

int TZSocket::SendBuf(const void* data, size_t len) {
    if (Transport_) return TransportSend(data, len);
    const int sent =
        SocketType == TSocketType::Udp
            ? plat::SendToSocket(Handle, data, len, Address, plat::HostToNet16(RemotePort))
            : RawSend(data, len);
    if (sent > 0) {
        ErrorCode = 0;
        return sent;
    }
    if (sent < 0) {
        SetError(plat::LastSocketError());
    }
    return 0;
}

int TZSocket::RecvBuf(void* buf, size_t size) {
    if (Transport_) return TransportRecv(buf, size);
    const int got = RawReceive(buf, size);
    if (got > 0) {
        ErrorCode = 0;
        return got;
    }
    if (got < 0) {
        SetError(plat::LastSocketError());
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Receiving
// ---------------------------------------------------------------------------

void TZSocket::DoRead() {
    NoteClassName();
    if (ReceiveMode == 1) {
        AsyncRecvLine();
    } else if (ReceiveMode == 2) {
        AsyncRecvStream();
    }  // 0: nothing is read
    if (OnRead) {
        TErrorEvent event = OnRead;
        event(this, ErrorCode);
    }
}

void TZSocket::StartReceive() {
    ReceiveMode = 1;
    ReceiveBuffer.clear();
    DoRead();
}

void TZSocket::AsyncRecvLine() {
    if (Transport_) {
        AsyncRecvLarge();
        return;
    }
    if (ReceivePieceBytes == 0) {
        char scratch[kLineScratchBytes];
        const int got = RecvBuf(scratch, sizeof scratch - 1);
        if (CheckError()) {
            return;
        }
        if (got > 0) {
            ReceiveBuffer.append(scratch, static_cast<size_t>(got));
        }
        return;
    }
    // Large pieces straight into the buffer; another piece while the last
    // one came full, so one event takes what the socket holds, up to the
    // limit per event. A short piece means the socket is drained.
    for (uint32_t piece = 0; piece < ReceivePiecesPerEvent; ++piece) {
        const size_t before = ReceiveBuffer.size();
        // Room for the piece, uncleared: what the read does not fill is cut
        // off below.
        plat::SizeForRead(ReceiveBuffer, before + ReceivePieceBytes);
        const int got = RecvBuf(ReceiveBuffer.data() + before, ReceivePieceBytes);
        ReceiveBuffer.resize(before + static_cast<size_t>(got));
        if (CheckError() || static_cast<size_t>(got) < ReceivePieceBytes) {
            return;
        }
    }
}

bool TZSocket::GetLine(std::string& line) {
    const size_t n = ReceiveBuffer.size();
    if (n < 2 || !IsLineEnd(ReceiveBuffer[n - 1]) || !IsLineEnd(ReceiveBuffer[n - 2])) {
        return false;
    }
    line = std::move(ReceiveBuffer);
    ReceiveBuffer.clear();
    return true;
}

void TZSocket::AsyncRecvStream() {
    if (FReadStream == nullptr) {
        WriteLog(3, "FReadStream=nil in AsyncRecvStream");
        return;
    }
    char piece[kStreamPieceBytes];
    const int got = RecvBuf(piece, sizeof piece);
    if (CheckError() || got == 0) {
        return;
    }
    FReadStream->Write(piece, static_cast<size_t>(got));
}

// ---------------------------------------------------------------------------
// Sending
// ---------------------------------------------------------------------------

void TZSocket::DoWrite() {
    if (SendMode == 1) {
        AsyncSendText();
    } else if (SendMode == 2) {
        AsyncSendStream();
    }
}

void TZSocket::SendText(const std::string& text) {
    NoteClassName();
    if (PendingInBackgroundBytes() > 0) {
        std::string copy = text;
        if (Writer_->Push(copy)) return;
    }
    SendMode = 1;
    // Text handed over while earlier text is pending goes out after it.
    if (PendingSendBytes() == 0) {
        SendBuffer = text;
        SendOffset = 0;
    } else if (SendQueue.empty()) {
        SendBuffer.append(text);
    } else {
        SendQueueBytes += text.size();
        SendQueue.push_back(text);
    }
    DoWrite();
}

void TZSocket::SendText(std::string&& text) {
    NoteClassName();
    // Behind text the background sender still holds: it sends this too.
    if (PendingInBackgroundBytes() > 0 && Writer_->Push(text)) return;
    SendMode = 1;
    if (PendingSendBytes() == 0) {
        // Nothing pending: the text itself becomes the buffer, uncopied.
        SendBuffer = std::move(text);
        SendOffset = 0;
    } else if (SendQueue.empty() && text.size() < kQueueFromBytes) {
        SendBuffer.append(text);  // a short text: copied, as cheap as queued
    } else if (!text.empty()) {
        SendQueueBytes += text.size();
        SendQueue.push_back(std::move(text));
    }
    DoWrite();
}

void TZSocket::SendLine(const std::string& text) {
    SendText(text + "\r\n");
}

size_t TZSocket::PendingInBackgroundBytes() const {
    return Writer_ ? Writer_->PendingBytes() : 0;
}

void TZSocket::SendInBackground(std::string&& text) {
    NoteClassName();
    const bool plainStream = SocketType == TSocketType::Tcp && !Transport_ &&
                             Handle != plat::kInvalidSocket && Window != 0;
    if (!plainStream || (PendingInBackgroundBytes() == 0 && text.size() < kBackgroundFromBytes)) {
        SendText(std::move(text));
        return;
    }
    if (!Writer_) {
        const plat::Window window = Window;
        const uint32_t number = ++WriterNumber_;
        Writer_ = std::make_unique<plat::SocketWriter>(Handle, [window, number] {
            plat::PostMessage(window, kMsgSentInBackground, number, 0);
        });
    }
    // Text still waiting here goes first, in its order: the sender gets it
    // only once it has a thread for the new text as well.
    std::string first;
    if (PendingHereBytes() > 0) {
        first = SendBuffer.substr(SendOffset);
        while (!SendQueue.empty()) {
            first += SendQueue.front();
            SendQueue.pop_front();
        }
        first += text;
    } else {
        first = std::move(text);
    }
    const bool taken = Writer_->Push(first);
    SendBuffer.clear();
    SendOffset = 0;
    SendQueueBytes = 0;
    if (!taken) {
        // No thread to be had: sent from here after all.
        SendText(std::move(first));
        return;
    }
    SendMode = 0;
    UpdateWriteEvents();
}

void TZSocket::TakeBackgroundReport(plat::WParam number) {
    if (!Writer_ || number != WriterNumber_) return;
    Writer_->TakeReport();
    Touch();
    if (const int error = Writer_->Error(); error != 0) {
        SetError(error);
        return;
    }
    // As after a writable event: the owner sees how much is still pending.
    DoWrite();
}

void TZSocket::StopWriter() {
    // The thread ends before the handle can close (and its number be reused).
    Writer_.reset();
}

void TZSocket::AsyncSendText() {
    // A partial send is followed by another one at once: it either takes
    // more or would block, and a send that would block is what brings the
    // next writable event. So output never waits for an event that no
    // longer comes, and no event set needs to be asked for anew.
    for (;;) {
        if (SendOffset >= SendBuffer.size() && !SendQueue.empty()) {
            SendBuffer = std::move(SendQueue.front());
            SendOffset = 0;
            SendQueue.pop_front();
            SendQueueBytes -= SendBuffer.size();
        }
        const size_t pending = SendBuffer.size() - SendOffset;
        if (pending == 0) {
            break;
        }
        const int sent = SendBuf(SendBuffer.data() + SendOffset, pending);
        if (CheckError()) {
            return;
        }
        if (sent <= 0) {
            break;
        }
        SendOffset += static_cast<size_t>(sent);
    }
    if (SendOffset >= SendBuffer.size()) {
        SendBuffer.clear();
        SendOffset = 0;
        SendMode = 0;
    } else if (SendOffset > SendBuffer.size() / 2 && SendQueue.empty()) {
        // Dropping the sent front only once it is the larger part keeps the
        // copying linear in the bytes sent, however small each send is. (Only
        // a buffer that texts are appended to grows; one that texts wait
        // behind in the queue is sent out as it is.)
        SendBuffer.erase(0, SendOffset);
        SendOffset = 0;
    }
    UpdateWriteEvents();
}

bool TZSocket::AsyncSendStream() {
    bool result = true;
    if (FWriteStream != nullptr) {
        result = SendStream(FWriteStream);
    }
    if (!CheckError() && result) {
        SendMode = 0;
    }
    if (ErrorCode == 0) {
        UpdateWriteEvents();
    }
    return result;
}

bool TZSocket::SendStream(TStream* stream) {
    if (stream == nullptr) {
        return false;
    }
    char piece[kStreamPieceBytes];
    for (;;) {
        const uint64_t start = stream->Position();
        const uint64_t size = stream->Size();
        const size_t n =
            start >= size ? 0 : static_cast<size_t>(std::min<uint64_t>(size - start, sizeof piece));
        if (n == 0) {
            return true;
        }
        if (stream->Read(piece, n) < n) {
            throw EZError("Can not read stream from file to send out");
        }
        const int sent = RawSend(piece, n);
        if (sent < 0) {
            // The stream stands at the unsent piece for the next writable event.
            stream->SetPosition(start);
            SetError(plat::LastSocketError());
            CheckError();
            return false;
        }
        if (static_cast<size_t>(sent) < n) {
            stream->SetPosition(start + static_cast<uint64_t>(sent));
            continue;
        }
        if (stream->Position() >= size) {
            return true;
        }
    }
}

void TZSocket::UpdateWriteEvents() {
    // Only connected sockets (client or accepted) take part; a listener or a
    // socket without events requested is left alone.
    if (Handle == plat::kInvalidSocket || (BaseEvents & plat::kEventRead) == 0) {
        return;
    }
    // Text the background sender holds needs no writable events here.
    const bool pending = PendingHereBytes() > 0 || SendMode == 2 || TransportWantsWrite();
    const uint32_t wanted = BaseEvents | (pending ? plat::kEventWrite : 0);
    if (wanted != SelectedEvents) {
        SelectEvents(wanted);
    }
}

// ---------------------------------------------------------------------------
// Time-out
// ---------------------------------------------------------------------------

void TZSocket::CheckTimeout() {
    const uint32_t now = plat::TickCount();
    // Within the first Timeout seconds after start-up, or after the counter
    // wrapped, the last activity is taken as now: no time-out can be told.
    if (static_cast<int64_t>(Timeout) >= static_cast<int64_t>(now / 1000)) {
        LastActivity = now;
    }
    const uint32_t elapsedSeconds = static_cast<uint32_t>(now - LastActivity) / 1000;
    if (static_cast<int64_t>(elapsedSeconds) >= static_cast<int64_t>(Timeout)) {
        DoTimeout();
    }
}
