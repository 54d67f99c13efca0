// TTlsTransport: the client side of a TLS session (the platform's,
// platform/tls.h) on a connected, non-blocking TZSocket handle. TLS 1.2 or
// later; the server's certificate chain is verified against the system's
// trust store, plus the certificates of an optional extra CA file, and its
// name against the host the caller meant (a DNS name, sent as SNI too, or an
// IPv4 address). There is no way to turn the verification off.
//
// Nothing waits: Handshake and every Send and Recv move what they can and
// tell what they wait for; the owner calls them again at the next socket
// event. The bytes travel through the platform's send and receive calls on
// the handle, so the socket's events are re-enabled as for plain I/O.
#pragma once

#include <memory>
#include <string>

#include "ZSocket/ZSocket.h"
#include "platform/tls.h"

enum class TTlsStep : uint8_t { Done, WantRead, WantWrite, Failed };

// The error code a TLS failure leaves in TZSocket's ErrorCode: the connection
// was abandoned on this side.
constexpr int32_t kTlsFailureError = 10053;

class TTlsTransport : public TSocketTransport {
  public:
    // host: the name the certificate must carry (port only names the peer
    // in texts); trustedCAFile: PEM certificates trusted besides the
    // system's store (empty: none).
    TTlsTransport(plat::SocketHandle handle, const std::string& host, uint16_t port,
                  const std::string& trustedCAFile);
    ~TTlsTransport() override;

    // One step of the handshake; Failed leaves the reason in FailureText.
    TTlsStep Handshake();
    bool Established() const;
    // "TLSv1.3, TLS_AES_256_GCM_SHA384" once established.
    std::string Description() const;

    int Send(const void* data, size_t len, int32_t& error) override;
    int Recv(void* buf, size_t size, int32_t& error) override;
    bool HasBuffered() const override;
    bool WantsWrite() const override;
    bool PeerClosed() const override;
    std::string FailureText() const override;
    // The refused certificate's fault (None when the failure was another).
    plat::TlsCertFault CertificateFault() const;
    void Shutdown() override;

    // The platform's session and the peer's name for the texts.
    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};
