// The TLS client session with OpenSSL, on a BIO whose reads and writes are
// the platform's receive and send calls on the socket handle (so the socket's
// events are re-enabled exactly as for plain I/O), and one shared client
// context per trusted CA file.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "platform/tls.h"
#include "platform/tls_state.h"

namespace plat {

struct TlsSession::Impl : detail::TlsState {
    SSL* Ssl = nullptr;
    SocketHandle Handle = kInvalidSocket;
    int SocketError = 0;  // the last hard error of the handle

    void Fail(int sslError);
    void FailAtSetUp(const std::string& reason);
};

namespace {

// ---------------------------------------------------------------------------
// The BIO on the socket handle
// ---------------------------------------------------------------------------

using Impl = TlsSession::Impl;

int BioWrite(BIO* bio, const char* data, int len) {
    auto* impl = static_cast<Impl*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    const int sent = SendSocket(impl->Handle, data, static_cast<size_t>(len));
    if (sent >= 0) return sent;
    const int error = LastSocketError();
    if (error == kErrWouldBlock) {
        BIO_set_retry_write(bio);
    } else {
        impl->SocketError = error;
    }
    return -1;
}

int BioRead(BIO* bio, char* buf, int len) {
    auto* impl = static_cast<Impl*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    const int got = RecvSocket(impl->Handle, buf, static_cast<size_t>(len));
    if (got >= 0) return got;
    const int error = LastSocketError();
    if (error == kErrWouldBlock) {
        BIO_set_retry_read(bio);
    } else {
        impl->SocketError = error;
    }
    return -1;
}

long BioCtrl(BIO*, int cmd, long, void*) {
    return cmd == BIO_CTRL_FLUSH ? 1 : 0;
}

int BioCreate(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

BIO_METHOD* SocketBioMethod() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "zsocket");
        BIO_meth_set_write(m, BioWrite);
        BIO_meth_set_read(m, BioRead);
        BIO_meth_set_ctrl(m, BioCtrl);
        BIO_meth_set_create(m, BioCreate);
        return m;
    }();
    return method;
}

// ---------------------------------------------------------------------------
// Client contexts
// ---------------------------------------------------------------------------

// The kind of a verification error, as the user must act on it.
TlsCertFault FaultOf(long verify) {
    switch (verify) {
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_CERT_UNTRUSTED:
            return TlsCertFault::UnknownIssuer;
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return TlsCertFault::HostMismatch;
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return TlsCertFault::Expired;
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return TlsCertFault::NotYetValid;
        default:
            return TlsCertFault::Other;
    }
}

// OpenSSL's reason for the oldest error of this thread, then the queue is
// emptied.
std::string TakeErrorReason() {
    const unsigned long code = ERR_peek_error();
    std::string text;
    if (code != 0) {
        const char* reason = ERR_reason_error_string(code);
        if (reason != nullptr) {
            text = reason;
        } else {
            char buf[256];
            ERR_error_string_n(code, buf, sizeof buf);
            text = buf;
        }
    }
    ERR_clear_error();
    return text;
}

// One context per trusted CA file (as it was when it was read), shared by
// all connections of the process; contexts are never freed. The map itself
// is never destroyed either, so a worker still connecting while the process
// ends finds its context in place.
SSL_CTX* ContextFor(const std::string& caFile, std::string& failure) {
    static std::mutex mutex;
    static auto& contexts = *new std::map<std::string, SSL_CTX*>;
    std::string key = caFile;
    if (!caFile.empty()) {
        std::error_code ec;
        const auto stamp = std::filesystem::last_write_time(caFile, ec);
        if (!ec) key += "\n" + std::to_string(stamp.time_since_epoch().count());
    }
    std::lock_guard<std::mutex> lock(mutex);
    auto found = contexts.find(key);
    if (found != contexts.end()) return found->second;

    ERR_clear_error();
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (ctx == nullptr) {
        failure = "no TLS context: " + TakeErrorReason();
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_default_verify_paths(ctx);
    ERR_clear_error();  // a system store that is missing in part is no failure
    if (!caFile.empty() && SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr) != 1) {
        const std::string reason = TakeErrorReason();
        failure = "the trusted CA file '" + caFile + "' cannot be used" +
                  (reason.empty() ? std::string() : ": " + reason);
        SSL_CTX_free(ctx);
        return nullptr;
    }
    contexts.emplace(key, ctx);
    return ctx;
}

}  // namespace

void TlsSession::Impl::Fail(int sslError) {
    std::string reason;
    const long verify = Ssl != nullptr ? SSL_get_verify_result(Ssl) : X509_V_OK;
    if (!Established && verify != X509_V_OK) {
        reason = std::string("certificate verify failed: ") + X509_verify_cert_error_string(verify);
        CertFault = FaultOf(verify);
        ERR_clear_error();
    } else if (Established &&
               ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
        // Only close_notify ends a TLS session; a bare TCP close may be
        // anyone's on the path.
        reason = "the server closed the connection without TLS close_notify";
        ERR_clear_error();
    } else {
        reason = TakeErrorReason();
    }
    FailureSocket = 0;
    if (reason.empty() && sslError == SSL_ERROR_SYSCALL) {
        if (SocketError != 0) {
            FailureSocket = SocketError;
        } else {
            reason = "the server closed the connection";
        }
    }
    if (reason.empty() && FailureSocket == 0) reason = "TLS error " + std::to_string(sslError);
    Failure = reason;
    FailedInHandshake = !Established;
    Broken = true;
}

void TlsSession::Impl::FailAtSetUp(const std::string& reason) {
    Failure = reason;
    FailedInHandshake = true;
    Broken = true;
}

TlsSession::TlsSession(SocketHandle handle, const std::string& host,
                       const std::string& trustedCAFile)
    : impl_(std::make_unique<Impl>()) {
    impl_->Handle = handle;
    std::string failure;
    SSL_CTX* ctx = ContextFor(trustedCAFile, failure);
    if (ctx == nullptr) {
        impl_->FailAtSetUp(failure);
        return;
    }
    SSL* ssl = SSL_new(ctx);
    BIO* bio = ssl != nullptr ? BIO_new(SocketBioMethod()) : nullptr;
    if (bio == nullptr) {
        if (ssl != nullptr) SSL_free(ssl);
        impl_->FailAtSetUp(TakeErrorReason());
        return;
    }
    BIO_set_data(bio, impl_.get());
    SSL_set_bio(ssl, bio, bio);
    SSL_set_connect_state(ssl);
    IpAddress v6;
    if (ParseIPv4(host) != kNoAddress || ParseIPv6(host, v6)) {
        // An address is checked against the certificate's IP entries; SNI
        // carries names only. An IPv6 one comes in the brackets of its URL.
        const std::string bare = ParseIPv4(host) != kNoAddress ? host : FormatAddress(v6);
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), bare.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl, host.c_str());
        SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        SSL_set1_host(ssl, host.c_str());
    }
    impl_->Ssl = ssl;
}

TlsSession::~TlsSession() {
    if (impl_->Ssl != nullptr) SSL_free(impl_->Ssl);
    ERR_clear_error();
}

TlsStep TlsSession::Handshake() {
    if (impl_->Broken || impl_->Ssl == nullptr) return TlsStep::Failed;
    if (impl_->Established) return TlsStep::Done;
    ERR_clear_error();
    const int result = SSL_connect(impl_->Ssl);
    if (result == 1) {
        impl_->Established = true;
        impl_->WantsWrite = false;
        return TlsStep::Done;
    }
    const int error = SSL_get_error(impl_->Ssl, result);
    impl_->WantsWrite = error == SSL_ERROR_WANT_WRITE;
    if (error == SSL_ERROR_WANT_READ) return TlsStep::WantRead;
    if (error == SSL_ERROR_WANT_WRITE) return TlsStep::WantWrite;
    impl_->Fail(error);
    return TlsStep::Failed;
}

const detail::TlsState& TlsSession::State() const {
    return *impl_;
}

std::string TlsSession::Description() const {
    if (!impl_->Established) return std::string();
    return std::string(SSL_get_version(impl_->Ssl)) + ", " + SSL_get_cipher_name(impl_->Ssl);
}

int TlsSession::Send(const void* data, size_t len) {
    if (impl_->Broken || !impl_->Established) return -1;
    const char* bytes = static_cast<const char*>(data);
    size_t total = 0;
    while (total < len) {
        ERR_clear_error();
        size_t written = 0;
        const int result = SSL_write_ex(impl_->Ssl, bytes + total, len - total, &written);
        if (result == 1) {
            total += written;
            continue;
        }
        const int sslError = SSL_get_error(impl_->Ssl, result);
        if (sslError == SSL_ERROR_WANT_WRITE || sslError == SSL_ERROR_WANT_READ) break;
        impl_->Fail(sslError);
        break;
    }
    return total > 0 ? static_cast<int>(total) : -1;
}

int TlsSession::Recv(void* buf, size_t size) {
    if (!impl_->Established) return -1;
    impl_->WantsWrite = false;
    char* bytes = static_cast<char*>(buf);
    size_t total = 0;
    while (total < size && !impl_->Broken && !impl_->PeerClosed) {
        ERR_clear_error();
        size_t got = 0;
        const int result = SSL_read_ex(impl_->Ssl, bytes + total, size - total, &got);
        if (result == 1) {
            total += got;
            continue;
        }
        const int sslError = SSL_get_error(impl_->Ssl, result);
        if (sslError == SSL_ERROR_WANT_READ) break;
        if (sslError == SSL_ERROR_WANT_WRITE) {
            impl_->WantsWrite = true;
            break;
        }
        if (sslError == SSL_ERROR_ZERO_RETURN) {
            impl_->PeerClosed = true;
            break;
        }
        impl_->Fail(sslError);
    }
    // Bytes that came before a close or a failure are handed out first.
    if (total > 0) return static_cast<int>(total);
    if (impl_->PeerClosed) return 0;
    return -1;
}

bool TlsSession::HasBuffered() const {
    return impl_->Ssl != nullptr && impl_->Established && !impl_->Broken &&
           SSL_pending(impl_->Ssl) > 0;
}

void TlsSession::Shutdown() {
    if (impl_->Ssl == nullptr || !impl_->Established || impl_->Broken) return;
    // close_notify, once; the answer is not awaited.
    ERR_clear_error();
    SSL_shutdown(impl_->Ssl);
    ERR_clear_error();
}

}  // namespace plat
