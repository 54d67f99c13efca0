// TTlsTransport: the platform's TLS session (platform/tls.h) as a socket
// transport; here the session's failures become the connection's texts and
// error codes.
#include "ZSocket/ZTls.h"

#include "platform/tls.h"

struct TTlsTransport::Impl {
    explicit Impl(plat::SocketHandle handle, const std::string& host,
                  const std::string& trustedCAFile)
        : Session(handle, host, trustedCAFile) {}

    plat::TlsSession Session;
    std::string Peer;  // host:port, for the texts

    // The code a call answers with when nothing moved.
    int32_t ErrorCode() const {
        // Asked first, because a session that has not failed merely has to wait. TransportSend and
        // TransportRecv pass over this code without recording an error.
        if (!Session.Failed()) return plat::kErrWouldBlock;
        const int socketError = Session.FailureSocketError();
        // A failure without a socket error still needs a code other than 0, since TZSocket's
        // transport calls ignore 0 and the failure would go unnoticed.
        return socketError != 0 ? socketError : kTlsFailureError;
    }
};

TTlsTransport::TTlsTransport(plat::SocketHandle handle, const std::string& host, uint16_t port,
                             const std::string& trustedCAFile)
    : impl_(std::make_unique<Impl>(handle, host, trustedCAFile)) {
    impl_->Peer = host + ":" + std::to_string(port);
}

// Defined here, where Impl is complete: the header just declares it, and unique_ptr cannot delete
// an incomplete type.
TTlsTransport::~TTlsTransport() = default;

// The platform's steps are mapped one by one, so the header's users need not know its enum. Any
// value other than the first three ends as Failed.
TTlsStep TTlsTransport::Handshake() {
    switch (impl_->Session.Handshake()) {
        case plat::TlsStep::Done:
            return TTlsStep::Done;
        case plat::TlsStep::WantRead:
            return TTlsStep::WantRead;
        case plat::TlsStep::WantWrite:
            return TTlsStep::WantWrite;
        case plat::TlsStep::Failed:
            break;
    }
    return TTlsStep::Failed;
}

bool TTlsTransport::Established() const {
    return impl_->Session.Established();
}

std::string TTlsTransport::Description() const {
    return impl_->Session.Description();
}

// error is written just for a negative result, so the caller sets it beforehand, as TransportSend
// does with 0.
int TTlsTransport::Send(const void* data, size_t len, int32_t& error) {
    const int sent = impl_->Session.Send(data, len);
    if (sent < 0) error = impl_->ErrorCode();
    return sent;
}

// A result of 0 leaves error alone as well, and TransportRecv then reports no bytes and no error.
int TTlsTransport::Recv(void* buf, size_t size, int32_t& error) {
    const int got = impl_->Session.Recv(buf, size);
    if (got < 0) error = impl_->ErrorCode();
    return got;
}

bool TTlsTransport::HasBuffered() const {
    return impl_->Session.HasBuffered();
}

bool TTlsTransport::PeerClosed() const {
    return impl_->Session.PeerClosed();
}

bool TTlsTransport::WantsWrite() const {
    return impl_->Session.WantsWrite();
}

// Empty while the session has not failed, which TZSocket takes as nothing to log. A reset during
// the handshake with host "mail" and port 995 reads "TLS handshake with mail:995 failed: socket
// error [10054]: Connection reset by peer".
std::string TTlsTransport::FailureText() const {
    const plat::TlsSession& session = impl_->Session;
    if (!session.Failed()) return std::string();
    const int socketError = session.FailureSocketError();
    const std::string reason = socketError != 0 ? "socket error " + WinSockErrorText(socketError)
                                                : session.FailureReason();
    return (session.FailedInHandshake() ? "TLS handshake with " : "TLS connection to ") +
           impl_->Peer + " failed: " + reason;
}

plat::TlsCertFault TTlsTransport::CertificateFault() const {
    return impl_->Session.CertificateFault();
}

void TTlsTransport::Shutdown() {
    impl_->Session.Shutdown();
}
