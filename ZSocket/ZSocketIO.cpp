// TZSocket's data path: line and stream receiving, text and stream sending,
// the single send and receive calls with their error bookkeeping, and the
// inactivity time-out.
#include <algorithm>
#include <cstring>

#include "ZSocket/ZSocket.h"

namespace {

constexpr size_t kLineScratchBytes = 1024;  // line mode reads at most 1023 per event
constexpr size_t kStreamPieceBytes = 4096;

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

int TZSocket::SendBuf(const void* data, size_t len) {
    if (Transport_) return TransportSend(data, len);
    const int sent =
        SocketType == TSocketType::Udp
            ? plat::SendToSocket(Handle, data, len, Address, plat::HostToNet16(RemotePort))
            : plat::SendSocket(Handle, data, len);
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
    const int got = plat::RecvSocket(Handle, buf, size);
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
    char scratch[kLineScratchBytes];
    const int got = RecvBuf(scratch, sizeof scratch - 1);
    if (CheckError()) {
        return;
    }
    if (got > 0) {
        ReceiveBuffer.append(scratch, static_cast<size_t>(got));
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
    SendMode = 1;
    // Text handed over while earlier text is pending goes out after it.
    if (PendingSendBytes() == 0) {
        SendBuffer = text;
        SendOffset = 0;
    } else {
        SendBuffer.append(text);
    }
    DoWrite();
}

void TZSocket::SendLine(const std::string& text) {
    SendText(text + "\r\n");
}

void TZSocket::AsyncSendText() {
    const size_t pending = PendingSendBytes();
    int sent = 0;
    if (pending > 0) {
        sent = SendBuf(SendBuffer.data() + SendOffset, pending);
        if (CheckError()) {
            return;
        }
        SendOffset += static_cast<size_t>(sent);
    }
    if (SendOffset >= SendBuffer.size()) {
        SendBuffer.clear();
        SendOffset = 0;
        SendMode = 0;
    } else if (SendOffset > SendBuffer.size() / 2) {
        // Dropping the sent front only once it is the larger part keeps the
        // copying linear in the bytes sent, however small each send is.
        SendBuffer.erase(0, SendOffset);
        SendOffset = 0;
    }
    UpdateWriteEvents(sent > 0);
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
        UpdateWriteEvents(false);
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
        const int sent = plat::SendSocket(Handle, piece, n);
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

void TZSocket::UpdateWriteEvents(bool movedBytes) {
    // Only connected sockets (client or accepted) take part; a listener or a
    // socket without events requested is left alone.
    if (Handle == plat::kInvalidSocket || (BaseEvents & plat::kEventRead) == 0) {
        return;
    }
    const bool pending = IsOutputPending() || TransportWantsWrite();
    const uint32_t wanted = BaseEvents | (pending ? plat::kEventWrite : 0);
    // Writable events come again by themselves only after a send that would
    // block; after a partial send they are asked for anew.
    if (wanted != SelectedEvents || (pending && movedBytes)) {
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
