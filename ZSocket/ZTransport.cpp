// TZSocket with a transport between the socket and its user: the single send
// and receive calls go through it, failures it can explain are logged in its
// words, and bytes it holds back are announced as readable events.
#include <vector>

#include "ZSocket/ZSocket.h"

namespace {

// One receive through a transport takes this much at most: a TLS record
// carries up to 16 KB, and a few of them fit.
constexpr size_t kTransportReadBytes = 64 * 1024;

}  // namespace

void TZSocket::SetTransport(std::unique_ptr<TSocketTransport> transport) {
    EndTransport();
    Transport_ = std::move(transport);
    CloseAnnounced_ = false;
    ++TransportNumber_;
}

void TZSocket::EndTransport() {
    if (!Transport_) return;
    // Taken out first: a shutdown that fails must not find itself again.
    std::unique_ptr<TSocketTransport> transport = std::move(Transport_);
    ++TransportNumber_;
    transport->Shutdown();
}

int TZSocket::TransportSend(const void* data, size_t len) {
    int32_t error = 0;
    const int sent = Transport_->Send(data, len, error);
    if (sent > 0) {
        ErrorCode = 0;
        return sent;
    }
    if (sent < 0 && error != 0 && error != plat::kErrWouldBlock) {
        const std::string why = Transport_->FailureText();
        if (!why.empty()) WriteLog(3, ThreadPrefix() + GetName() + ": " + why);
        SetError(error);
    }
    return 0;
}

int TZSocket::TransportRecv(void* buf, size_t size) {
    int32_t error = 0;
    const int got = Transport_->Recv(buf, size, error);
    if (got >= 0) AnnounceBuffered();
    if (got > 0) {
        ErrorCode = 0;
        return got;
    }
    if (got < 0 && error != 0 && error != plat::kErrWouldBlock) {
        const std::string why = Transport_->FailureText();
        if (!why.empty()) WriteLog(3, ThreadPrefix() + GetName() + ": " + why);
        SetError(error);
    }
    return 0;
}

void TZSocket::AnnounceBuffered() {
    if (!Transport_ || Window == 0) return;
    const plat::WParam number = static_cast<plat::WParam>(TransportNumber_);
    // The socket has nothing more to say about these bytes; a readable event
    // of our own fetches them, in turn with every other message.
    if (Transport_->HasBuffered()) {
        plat::PostMessage(Window, kMsgTransport, number,
                          static_cast<plat::LParam>(plat::kEventRead));
    } else if (Transport_->PeerClosed() && !CloseAnnounced_) {
        // A peer that waits for our answer to its close_notify before it
        // closes the connection would otherwise never be heard to close.
        CloseAnnounced_ = true;
        plat::PostMessage(Window, kMsgTransport, number,
                          static_cast<plat::LParam>(plat::kEventClose));
    }
}

void TZSocket::AsyncRecvLarge() {
    static thread_local std::vector<char> scratch(kTransportReadBytes);
    const int got = RecvBuf(scratch.data(), scratch.size());
    if (CheckError()) {
        return;
    }
    if (got > 0) {
        ReceiveBuffer.append(scratch.data(), static_cast<size_t>(got));
    }
}

void TZSocket::TakeTransportEvent(plat::WParam number, plat::LParam event) {
    // The connection it belongs to may have been closed, or replaced by
    // another on the same handle, since it was announced.
    if (!Transport_ || Handle == plat::kInvalidSocket ||
        number != static_cast<plat::WParam>(TransportNumber_)) {
        return;
    }
    Touch();
    if (event == static_cast<plat::LParam>(plat::kEventRead)) {
        DoRead();
    } else if (event == static_cast<plat::LParam>(plat::kEventClose)) {
        DoClose();
    }
}
