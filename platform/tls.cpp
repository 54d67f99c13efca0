// What a TLS session says of itself, the same for both systems' sessions.
#include "platform/tls.h"

#include "platform/tls_state.h"

namespace plat {

bool TlsSession::Established() const {
    return State().Established;
}

bool TlsSession::WantsWrite() const {
    return State().WantsWrite;
}

bool TlsSession::PeerClosed() const {
    return State().PeerClosed;
}

bool TlsSession::Failed() const {
    return State().Broken;
}

// Returned as stored, without the Broken check that the failure's text, socket error and
// certificate fault go through.
bool TlsSession::FailedInHandshake() const {
    return State().FailedInHandshake;
}

// Failure counts only together with Broken: a text recorded while the session still stands is held
// back, and the caller gets an empty string.
std::string TlsSession::FailureReason() const {
    return State().Broken ? State().Failure : std::string();
}

TlsCertFault TlsSession::CertificateFault() const {
    return State().Broken ? State().CertFault : TlsCertFault::None;
}

int TlsSession::FailureSocketError() const {
    return State().Broken ? State().FailureSocket : 0;
}

}  // namespace plat
