// The client side of a TLS session on a connected, non-blocking socket handle:
// OpenSSL on Linux (posix/tls_openssl.cpp), Schannel on Windows
// (win32/tls_schannel.cpp). TLS 1.2 or later; the server's certificate chain
// is verified against the system's trust store plus the certificates of an
// optional PEM file, and its name against the host (a DNS name, also sent as
// SNI, or an IPv4 address). The verification cannot be turned off.
//
// Nothing waits: every call moves what it can through SendSocket and
// RecvSocket on the handle (so the socket's events are re-enabled as for
// plain I/O) and says what it waits for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace plat {

namespace detail {
struct TlsState;
}

enum class TlsStep : uint8_t { Done, WantRead, WantWrite, Failed };

// What was wrong with a certificate the handshake refused, told apart for the
// user (what to do differs for each).
enum class TlsCertFault : uint8_t {
    None = 0,       // no certificate was refused
    UnknownIssuer,  // the chain ends at a CA that neither store holds
    HostMismatch,   // the certificate is for another name or address
    Expired,
    NotYetValid,
    Other,  // revoked, a bad signature, a wrong purpose ...
};

class TlsSession {
  public:
    // host: the name the certificate must carry; trustedCAFile: PEM
    // certificates trusted besides the system's store (empty: none). A
    // session that cannot be set up is failed from the start.
    TlsSession(SocketHandle handle, const std::string& host, const std::string& trustedCAFile);
    ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    // One step of the handshake.
    TlsStep Handshake();
    bool Established() const;
    // "TLSv1.3, TLS_AES_256_GCM_SHA384" once established, else empty.
    std::string Description() const;

    // Bytes moved (> 0), or -1: nothing can move now, or Failed(). Recv
    // returns 0 once the peer has ended the session with close_notify.
    int Send(const void* data, size_t len);
    int Recv(void* buf, size_t size);

    // Decrypted bytes wait inside the session, where no socket event will
    // announce them.
    bool HasBuffered() const;
    // A receive must write before it can go on.
    bool WantsWrite() const;
    // The peer sent close_notify.
    bool PeerClosed() const;

    // A fatal error happened; nothing more moves.
    bool Failed() const;
    // Whether the failure came before the session stood.
    bool FailedInHandshake() const;
    // The failure's cause in words ("certificate verify failed: hostname
    // mismatch"); empty when the cause is FailureSocketError().
    std::string FailureReason() const;
    // The socket's hard error (WinSock numbering) that ended the session, 0
    // when the cause is a TLS one.
    int FailureSocketError() const;
    // The refused certificate's fault, None when the failure was another.
    TlsCertFault CertificateFault() const;

    // close_notify, once, without waiting for the answer.
    void Shutdown();

    struct Impl;

  private:
    // The part of impl_ that both systems' sessions share (tls_state.h).
    const detail::TlsState& State() const;
    std::unique_ptr<Impl> impl_;
};

}  // namespace plat
