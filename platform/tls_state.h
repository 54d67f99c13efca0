// Internal to the platform layer: what a TLS session of either system says of
// itself (platform/tls.h); each system's session keeps it up to date.
#pragma once

#include <string>

#include "platform/tls.h"

namespace plat::detail {

struct TlsState {
    std::string Failure;                          // why the session failed
    int FailureSocket = 0;                        // ... when a socket error was the cause
    TlsCertFault CertFault = TlsCertFault::None;  // ... when a certificate was refused
    bool FailedInHandshake = false;
    bool Broken = false;  // a fatal error happened; nothing more moves
    bool Established = false;
    bool PeerClosed = false;  // the peer ended the session (close_notify)
    bool WantsWrite = false;  // a receive waits for the socket to take data
};

}  // namespace plat::detail
