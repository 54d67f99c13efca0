// The TLS client session with Schannel (SSPI). Schannel is told to leave the
// server's certificate alone (manual validation); once the handshake has
// run, the chain is built and judged here: its root must be one of the
// trusted CA file's certificates or a root of the system's store, no
// element may be expired, revoked (as far as known) or unfit for a server,
// and the certificate must name the host. The failures are worded as on the
// other systems, so a log reads the same everywhere.
//
// Every byte goes through SendSocket and RecvSocket on the handle: received
// bytes wait in `In` until they make whole records, encrypted bytes in `Out`
// until the socket takes them.
#include "platform/tls.h"
#include "platform/tls_state.h"
#include "platform/win32/wide.h"

// After the platform's header (windows.h defines macros of its names), and
// in this order: each needs the ones before it.
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// SCH_CREDENTIALS is declared only with the blacklists' types.
#define SCHANNEL_USE_BLACKLISTS
#include <subauth.h>
#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>
#include <sspi.h>
// clang-format on

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

namespace plat {

namespace {

constexpr size_t kReadChunk = 32 * 1024;
// A record is at most 2^14 octets of data plus 2048 of overhead, after its
// 5-octet header; more than that waiting unparsed is no TLS.
constexpr size_t kMaxRecord = 5 + 16384 + 2048;

// What the TLS server policy may leave to the checks made before it
// (SECURITY_FLAG_IGNORE_* of wininet.h).
constexpr DWORD kPolicyIgnoreRevocation = 0x00000080;
constexpr DWORD kPolicyIgnoreUnknownCA = 0x00000100;
constexpr DWORD kPolicyIgnoreWrongUsage = 0x00000200;
constexpr DWORD kPolicyIgnoreDateInvalid = 0x00002000;

constexpr DWORD kRequestFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                                ISC_REQ_CONFIDENTIALITY | ISC_REQ_EXTENDED_ERROR |
                                ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                                ISC_REQ_MANUAL_CRED_VALIDATION;

std::string Hex(uint32_t value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(value));
    return buf;
}

// One client credential for the process, never freed: Schannel keeps its
// session cache with it. TLS 1.2 and later, no certificate of our own, no
// automatic check of the server's.
bool ClientCredential(CredHandle& out, SECURITY_STATUS& status) {
    static std::mutex mutex;
    static CredHandle credential{};
    static bool have = false;
    std::lock_guard<std::mutex> lock(mutex);
    if (have) {
        out = credential;
        return true;
    }
    const DWORD flags =
        SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
    TimeStamp expiry;
    // SCH_CREDENTIALS (the only way to TLS 1.3 on Windows): everything older
    // than TLS 1.2 disabled.
    TLS_PARAMETERS parameters{};
    parameters.grbitDisabledProtocols =
        static_cast<DWORD>(~(SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT));
    SCH_CREDENTIALS modern{};
    modern.dwVersion = SCH_CREDENTIALS_VERSION;
    modern.dwFlags = flags;
    modern.cTlsParameters = 1;
    modern.pTlsParameters = &parameters;
    status =
        AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND,
                                  nullptr, &modern, nullptr, nullptr, &credential, &expiry);
    // Systems without SCH_CREDENTIALS take SCHANNEL_CRED; some of them know
    // no TLS 1.3 and refuse to be asked for it.
    for (const DWORD protocols :
         {DWORD(SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT), DWORD(SP_PROT_TLS1_2_CLIENT)}) {
        if (status == SEC_E_OK) break;
        SCHANNEL_CRED legacy{};
        legacy.dwVersion = SCHANNEL_CRED_VERSION;
        legacy.dwFlags = flags;
        legacy.grbitEnabledProtocols = protocols;
        status = AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W),
                                           SECPKG_CRED_OUTBOUND, nullptr, &legacy, nullptr, nullptr,
                                           &credential, &expiry);
    }
    if (status != SEC_E_OK) return false;
    have = true;
    out = credential;
    return true;
}

// The words of a Schannel failure, where another system's TLS has words of
// its own for the same cause.
std::string StatusText(SECURITY_STATUS status) {
    switch (status) {
        case SEC_E_UNSUPPORTED_FUNCTION:
            return "unsupported protocol";
        case SEC_E_ALGORITHM_MISMATCH:
            return "sslv3 alert handshake failure";
        case SEC_E_ILLEGAL_MESSAGE:
            return "the server sent an illegal message (Schannel error " + Hex(status) + ")";
        case SEC_E_DECRYPT_FAILURE:
        case SEC_E_MESSAGE_ALTERED:
            return "decryption failed or bad record mac";
        default:
            return "Schannel error " + Hex(status);
    }
}

// The trusted CA file's certificates in a memory store. False, with the
// reason in words, when the file cannot be read or holds no certificate.
bool LoadCAFile(const std::string& path, HCERTSTORE store, std::string& reason) {
    std::ifstream in(std::filesystem::path(win32::Widen(path)), std::ios::binary);
    if (!in) {
        reason = "No such file or directory";
        return false;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    static const std::string kBegin = "-----BEGIN CERTIFICATE-----";
    static const std::string kEnd = "-----END CERTIFICATE-----";
    size_t added = 0;
    for (size_t at = text.find(kBegin); at != std::string::npos; at = text.find(kBegin, at)) {
        const size_t end = text.find(kEnd, at);
        if (end == std::string::npos) break;
        const std::string block = text.substr(at, end + kEnd.size() - at);
        at = end + kEnd.size();
        DWORD size = 0;
        if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                                  CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
            continue;
        std::vector<BYTE> der(size);
        if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                                  CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr))
            continue;
        if (CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size,
                                             CERT_STORE_ADD_USE_EXISTING, nullptr))
            ++added;
    }
    if (added == 0) {
        reason = "no certificate or crl found";
        return false;
    }
    return true;
}

bool SameCertificate(PCCERT_CONTEXT a, PCCERT_CONTEXT b) {
    return a->cbCertEncoded == b->cbCertEncoded &&
           std::memcmp(a->pbCertEncoded, b->pbCertEncoded, a->cbCertEncoded) == 0;
}

bool InStore(HCERTSTORE store, PCCERT_CONTEXT cert) {
    if (store == nullptr) return false;
    PCCERT_CONTEXT found =
        CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, cert, nullptr);
    if (found == nullptr) return false;
    CertFreeCertificateContext(found);
    return true;
}

bool SelfIssued(PCCERT_CONTEXT cert) {
    return CertCompareCertificateName(X509_ASN_ENCODING, &cert->pCertInfo->Issuer,
                                      &cert->pCertInfo->Subject) != FALSE;
}

// Whether the certificate's subjectAltName lists the IPv4 address (network
// order).
bool NamesAddress(PCCERT_CONTEXT cert, const IpAddress& address) {
    const CERT_EXTENSION* ext = CertFindExtension(
        szOID_SUBJECT_ALT_NAME2, cert->pCertInfo->cExtension, cert->pCertInfo->rgExtension);
    if (ext == nullptr) return false;
    CERT_ALT_NAME_INFO* names = nullptr;
    DWORD size = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, ext->Value.pbData,
                             ext->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size))
        return false;
    const DWORD length = address.Family == AddressFamily::IPv6 ? 16 : 4;
    bool found = false;
    for (DWORD i = 0; i < names->cAltEntry && !found; ++i) {
        const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
        found = entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS &&
                entry.IPAddress.cbData == length &&
                std::memcmp(entry.IPAddress.pbData, address.Bytes, length) == 0;
    }
    LocalFree(names);
    return found;
}

// The words another system's TLS uses for what a chain's trust status
// says; empty when nothing is wrong.
std::string ChainFault(DWORD status, PCCERT_CONTEXT leaf) {
    if (status & CERT_TRUST_IS_REVOKED) return "certificate revoked";
    if (status & CERT_TRUST_IS_NOT_SIGNATURE_VALID) return "certificate signature failure";
    if (status & CERT_TRUST_INVALID_BASIC_CONSTRAINTS) return "invalid CA certificate";
    if (status & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) return "unsupported certificate purpose";
    if (status & (CERT_TRUST_IS_NOT_TIME_VALID | CERT_TRUST_CTL_IS_NOT_TIME_VALID)) {
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        if (leaf != nullptr && CompareFileTime(&now, &leaf->pCertInfo->NotBefore) < 0)
            return "certificate is not yet valid";
        return "certificate has expired";
    }
    if (status & CERT_TRUST_IS_CYCLIC) return "unable to get local issuer certificate";
    const DWORD ignored = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION |
                          CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN;
    if (status & ~ignored) return "certificate rejected (trust status " + Hex(status) + ")";
    return std::string();
}

}  // namespace

struct TlsSession::Impl : detail::TlsState {
    SocketHandle Handle = kInvalidSocket;
    std::wstring WideHost;
    IpAddress Address;  // the host as an address, if it is one (Family None otherwise)
    std::string CAFile;
    HCERTSTORE Extra = nullptr;  // the CA file's certificates
    CredHandle Credential{};
    CtxtHandle Context{};
    bool HaveContext = false;
    SecPkgContext_StreamSizes Sizes{};

    std::string In;       // received, not yet taken by Schannel
    std::string Out;      // for the socket, not yet taken by it
    size_t OutPlain = 0;  // application bytes that Out's records carry
    std::string Plain;    // decrypted, not yet handed out
    bool SawServerBytes = false;

    bool HandshakeDone = false;  // Schannel finished; Out may still hold the last words
    bool Renegotiating = false;
    bool ShutDown = false;
    bool OwnCertificateAsked = false;

    void Fail(const std::string& reason) {
        if (Broken) return;
        Failure = reason;
        FailedInHandshake = !Established;
        Broken = true;
    }
    void FailSocket(int error) {
        if (Broken) return;
        FailureSocket = error;
        FailedInHandshake = !Established;
        Broken = true;
    }

    // Sends what Out holds; true when all of it went.
    bool Flush();
    // Reads more into In: 1 when something came, 0 when nothing can come now,
    // -1 when the session failed (a socket error, or the connection's end).
    int Fill();
    // One handshake call with what In holds; true when it needs more of the
    // server first.
    bool Advance();
    // The server's certificate, judged; false (and failed) when refused.
    bool Verify();
    bool VerifyChain(PCCERT_CONTEXT cert);
    // One record out of In into Plain; false when none is whole yet (or the
    // session stopped).
    bool DecryptOne(bool& needMore);
};

bool TlsSession::Impl::Flush() {
    while (!Out.empty()) {
        const int sent = SendSocket(Handle, Out.data(), Out.size());
        if (sent < 0) {
            const int error = LastSocketError();
            if (error != kErrWouldBlock) FailSocket(error);
            return false;
        }
        Out.erase(0, static_cast<size_t>(sent));
    }
    return true;
}

int TlsSession::Impl::Fill() {
    if (In.size() > 2 * kMaxRecord) {
        Fail("packet length too long");
        return -1;
    }
    char buf[kReadChunk];
    const int got = RecvSocket(Handle, buf, sizeof buf);
    if (got > 0) {
        In.append(buf, static_cast<size_t>(got));
        return 1;
    }
    if (got == 0) {
        // Only close_notify ends a TLS session; a bare TCP close may be
        // anyone's on the path.
        Fail(Established ? "the server closed the connection without TLS close_notify"
                         : "unexpected eof while reading");
        return -1;
    }
    const int error = LastSocketError();
    if (error == kErrWouldBlock) return 0;
    FailSocket(error);
    return -1;
}

bool TlsSession::Impl::Advance() {
    // The first octets of the server must be a TLS record: a server that
    // speaks something else fails here, in the words other systems use.
    if (!SawServerBytes && !In.empty()) {
        SawServerBytes = true;
        if (In.size() >= 2 && static_cast<uint8_t>(In[1]) != 3) {
            Fail("wrong version number");
            return false;
        }
    }
    const size_t before = In.size();
    const size_t outBefore = Out.size();
    SecBuffer inBuffers[2] = {};
    inBuffers[0].BufferType = SECBUFFER_TOKEN;
    inBuffers[0].pvBuffer = In.data();
    inBuffers[0].cbBuffer = static_cast<unsigned long>(In.size());
    inBuffers[1].BufferType = SECBUFFER_EMPTY;
    SecBufferDesc inDesc{SECBUFFER_VERSION, 2, inBuffers};
    SecBuffer outBuffers[2] = {};
    outBuffers[0].BufferType = SECBUFFER_TOKEN;
    outBuffers[1].BufferType = SECBUFFER_ALERT;
    SecBufferDesc outDesc{SECBUFFER_VERSION, 2, outBuffers};
    DWORD attributes = 0;
    TimeStamp expiry;
    wchar_t* target = Address.Family == AddressFamily::None ? WideHost.data() : nullptr;
    const SECURITY_STATUS status = InitializeSecurityContextW(
        &Credential, HaveContext ? &Context : nullptr, target,
        kRequestFlags | (OwnCertificateAsked ? ISC_REQ_USE_SUPPLIED_CREDS : 0), 0, 0,
        HaveContext ? &inDesc : nullptr, 0, &Context, &outDesc, &attributes, &expiry);
    if (!HaveContext && (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED ||
                         status == SEC_E_INCOMPLETE_MESSAGE || outBuffers[0].cbBuffer > 0))
        HaveContext = true;
    // What Schannel has to say goes out, an alert on failure too.
    for (SecBuffer& out : outBuffers) {
        if (out.pvBuffer != nullptr) {
            if (out.cbBuffer > 0 && out.BufferType == SECBUFFER_TOKEN)
                Out.append(static_cast<const char*>(out.pvBuffer), out.cbBuffer);
            FreeContextBuffer(out.pvBuffer);
        }
    }
    if (status == SEC_E_INCOMPLETE_MESSAGE) return true;  // In stays as it is
    if (status == SEC_I_INCOMPLETE_CREDENTIALS && !OwnCertificateAsked) {
        // The server asks for a certificate of ours: there is none, and the
        // server decides whether it goes on without. The same input again.
        OwnCertificateAsked = true;
        return false;
    }
    if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) {
        Fail(StatusText(status));
        Flush();
        return false;
    }
    // Octets beyond what Schannel took stay in In for the next call.
    if (HaveContext && inBuffers[1].BufferType == SECBUFFER_EXTRA && inBuffers[1].cbBuffer > 0 &&
        inBuffers[1].cbBuffer <= In.size()) {
        In.erase(0, In.size() - inBuffers[1].cbBuffer);
    } else {
        In.clear();
    }
    if (status == SEC_E_OK) {
        if (Renegotiating) {
            Renegotiating = false;
            return false;
        }
        HandshakeDone = true;
        const SECURITY_STATUS sizes =
            QueryContextAttributesW(&Context, SECPKG_ATTR_STREAM_SIZES, &Sizes);
        if (sizes != SEC_E_OK) {
            Fail(StatusText(sizes));
            return false;
        }
        // The credential asks for TLS 1.2 or later; a system that takes the
        // request and then agrees on less (wine's Schannel does) is not
        // trusted with it.
        SecPkgContext_ConnectionInfo info{};
        if (QueryContextAttributesW(&Context, SECPKG_ATTR_CONNECTION_INFO, &info) != SEC_E_OK ||
            (info.dwProtocol & (SP_PROT_TLS1_2 | SP_PROT_TLS1_3)) == 0) {
            Fail("unsupported protocol");
            return false;
        }
        Verify();
        return false;
    }
    // More of the server is needed once Schannel has taken all of it (or
    // took nothing and had nothing to say).
    return In.empty() || (In.size() == before && Out.size() == outBefore);
}

bool TlsSession::Impl::Verify() {
    PCCERT_CONTEXT cert = nullptr;
    const SECURITY_STATUS status =
        QueryContextAttributesW(&Context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &cert);
    if (status != SEC_E_OK || cert == nullptr) {
        Fail("the server sent no certificate");
        return false;
    }
    const bool ok = VerifyChain(cert);
    CertFreeCertificateContext(cert);
    return ok;
}

bool TlsSession::Impl::VerifyChain(PCCERT_CONTEXT cert) {
    HCERTSTORE extra = Extra;
    const std::string verify = "certificate verify failed: ";
    // The certificates the server sent besides its own come with its
    // context's store; the CA file's join them.
    HCERTSTORE collection = CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
    if (collection == nullptr) {
        CertFault = TlsCertFault::Other;
        Fail(verify + "no certificate store");
        return false;
    }
    if (cert->hCertStore != nullptr) CertAddStoreToCollection(collection, cert->hCertStore, 0, 0);
    if (extra != nullptr) CertAddStoreToCollection(collection, extra, 0, 0);

    char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
    LPSTR usages[] = {serverAuth};
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    // Revocation from what the system already knows only: no fetching
    // from the network in the middle of a connection.
    const DWORD chainFlags =
        CERT_CHAIN_REVOCATION_CHECK_CACHE_ONLY | CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT;
    const BOOL built = CertGetCertificateChain(nullptr, cert, nullptr, collection, &para,
                                               chainFlags, nullptr, &chain);
    CertCloseStore(collection, 0);
    if (!built || chain == nullptr || chain->cChain == 0 || chain->rgpChain[0]->cElement == 0) {
        if (chain != nullptr) CertFreeCertificateChain(chain);
        CertFault = TlsCertFault::UnknownIssuer;
        Fail(verify + "unable to get local issuer certificate");
        return false;
    }
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    PCCERT_CONTEXT root = simple->rgpElement[simple->cElement - 1]->pCertContext;

    // The root: one of the CA file's, or one the system trusts. A chain
    // that ends anywhere else ends at an issuer nobody here knows.
    bool rootFromFile = false;
    if (extra != nullptr) {
        for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(extra, nullptr); c != nullptr;
             c = CertEnumCertificatesInStore(extra, c)) {
            if (SameCertificate(c, root)) {
                rootFromFile = true;
                CertFreeCertificateContext(c);
                break;
            }
        }
    }
    bool rootTrusted = rootFromFile;
    if (!rootTrusted && SelfIssued(root) &&
        !(simple->TrustStatus.dwErrorStatus &
          (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN))) {
        HCERTSTORE system = CertOpenSystemStoreW(0, L"ROOT");
        rootTrusted = InStore(system, root);
        if (system != nullptr) CertCloseStore(system, 0);
    }
    if (!rootTrusted) {
        const bool selfSigned = SelfIssued(root);
        CertFreeCertificateChain(chain);
        CertFault = TlsCertFault::UnknownIssuer;
        Fail(verify + (!selfSigned             ? "unable to get local issuer certificate"
                       : simple->cElement == 1 ? "self-signed certificate"
                                               : "self-signed certificate in certificate chain"));
        return false;
    }

    // Every element's state, as the chain engine found it.
    DWORD status = simple->TrustStatus.dwErrorStatus;
    for (DWORD i = 0; i < simple->cElement; ++i)
        status |= simple->rgpElement[i]->TrustStatus.dwErrorStatus;
    if (!rootFromFile) status &= ~CERT_TRUST_IS_UNTRUSTED_ROOT;
    const std::string fault = ChainFault(status, cert);

    // The name, by the system's rules for TLS servers (an address against
    // the certificate's addresses). What the chain engine already judged
    // above is left out here.
    std::string nameFault;
    if (Address.Family != AddressFamily::None) {
        if (!NamesAddress(cert, Address)) nameFault = "IP address mismatch";
    } else {
        SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
        ssl.cbSize = sizeof ssl;
        ssl.dwAuthType = AUTHTYPE_SERVER;
        ssl.fdwChecks = kPolicyIgnoreUnknownCA | kPolicyIgnoreRevocation |
                        kPolicyIgnoreDateInvalid | kPolicyIgnoreWrongUsage;
        ssl.pwszServerName = WideHost.data();
        CERT_CHAIN_POLICY_PARA policy{};
        policy.cbSize = sizeof policy;
        policy.dwFlags = CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG |
                         CERT_CHAIN_POLICY_IGNORE_ALL_NOT_TIME_VALID_FLAGS |
                         CERT_CHAIN_POLICY_IGNORE_ALL_REV_UNKNOWN_FLAGS |
                         CERT_CHAIN_POLICY_IGNORE_WRONG_USAGE_FLAG;
        policy.pvExtraPolicyPara = &ssl;
        CERT_CHAIN_POLICY_STATUS result{};
        result.cbSize = sizeof result;
        if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &result)) {
            nameFault = "the system's check could not run";
        } else if (result.dwError == static_cast<DWORD>(CERT_E_CN_NO_MATCH)) {
            nameFault = "hostname mismatch";
        } else if (result.dwError != 0) {
            nameFault = "certificate rejected (policy error " + Hex(result.dwError) + ")";
        }
    }
    CertFreeCertificateChain(chain);
    // Reported in the order other systems check: the name before dates.
    const bool timeFault =
        fault == "certificate has expired" || fault == "certificate is not yet valid";
    const std::string first =
        !nameFault.empty() && (fault.empty() || timeFault) ? nameFault : fault;
    if (first.empty()) return true;
    const bool nameFirst = first == nameFault;
    const bool nameMismatch =
        nameFault == "hostname mismatch" || nameFault == "IP address mismatch";
    CertFault = nameFirst ? (nameMismatch ? TlsCertFault::HostMismatch : TlsCertFault::Other)
                : first == "certificate has expired"                ? TlsCertFault::Expired
                : first == "certificate is not yet valid"           ? TlsCertFault::NotYetValid
                : first == "unable to get local issuer certificate" ? TlsCertFault::UnknownIssuer
                                                                    : TlsCertFault::Other;
    Fail(verify + first);
    return false;
}

bool TlsSession::Impl::DecryptOne(bool& needMore) {
    needMore = false;
    if (In.empty()) {
        needMore = true;
        return false;
    }
    constexpr uint8_t kAlertRecord = 21;
    const bool alert = In.size() >= 5 && static_cast<uint8_t>(In[0]) == kAlertRecord;
    SecBuffer buffers[4] = {};
    buffers[0].BufferType = SECBUFFER_DATA;
    buffers[0].pvBuffer = In.data();
    buffers[0].cbBuffer = static_cast<unsigned long>(In.size());
    for (int i = 1; i < 4; ++i) buffers[i].BufferType = SECBUFFER_EMPTY;
    SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
    const SECURITY_STATUS status = DecryptMessage(&Context, &desc, 0, nullptr);
    if (status == SEC_E_INCOMPLETE_MESSAGE) {
        needMore = true;
        return false;
    }
    if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE && status != SEC_I_CONTEXT_EXPIRED) {
        Fail(StatusText(status));
        return false;
    }
    std::string extra;
    bool data = false;
    for (const SecBuffer& b : buffers) {
        if (b.BufferType == SECBUFFER_DATA && b.cbBuffer > 0) {
            Plain.append(static_cast<const char*>(b.pvBuffer), b.cbBuffer);
            data = true;
        }
        if (b.BufferType == SECBUFFER_EXTRA && b.cbBuffer > 0)
            extra.assign(static_cast<const char*>(b.pvBuffer), b.cbBuffer);
    }
    In = std::move(extra);
    // Windows says SEC_I_CONTEXT_EXPIRED for close_notify; wine's Schannel
    // takes the (authenticated) alert record without a word. A session that
    // failed would have said so with an error, so such an alert is the end.
    if (status == SEC_I_CONTEXT_EXPIRED || (status == SEC_E_OK && alert && !data)) {
        PeerClosed = true;
        return false;
    }
    if (status == SEC_I_RENEGOTIATE) {
        // Handshake messages within the session (a new key, session
        // tickets, a renegotiation): Schannel takes them through the
        // handshake call, with what followed the record as its input.
        Renegotiating = true;
        needMore = Advance() && !Broken;
        return false;
    }
    return true;
}

TlsSession::TlsSession(SocketHandle handle, const std::string& host,
                       const std::string& trustedCAFile)
    : impl_(std::make_unique<Impl>()) {
    impl_->Handle = handle;
    impl_->WideHost = win32::Widen(host);
    // An IPv6 address comes in the brackets of its URL.
    if (ParseIPv4(host) != kNoAddress)
        impl_->Address = IPv4Address(ParseIPv4(host));
    else
        ParseIPv6(host, impl_->Address);
    impl_->CAFile = trustedCAFile;
    SECURITY_STATUS status = SEC_E_OK;
    if (!ClientCredential(impl_->Credential, status)) {
        impl_->Fail("no TLS context: " + StatusText(status));
        return;
    }
    if (!trustedCAFile.empty()) {
        // A CA file that cannot be used fails the session before a word is
        // sent, as on the other systems.
        impl_->Extra =
            CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
        std::string reason;
        if (impl_->Extra == nullptr || !LoadCAFile(trustedCAFile, impl_->Extra, reason))
            impl_->Fail("the trusted CA file '" + trustedCAFile + "' cannot be used" +
                        (reason.empty() ? std::string() : ": " + reason));
    }
}

TlsSession::~TlsSession() {
    if (impl_->HaveContext) DeleteSecurityContext(&impl_->Context);
    if (impl_->Extra != nullptr) CertCloseStore(impl_->Extra, 0);
}

TlsStep TlsSession::Handshake() {
    Impl& s = *impl_;
    if (s.Broken) return TlsStep::Failed;
    if (s.Established) return TlsStep::Done;
    for (;;) {
        if (!s.Flush()) {
            if (s.Broken) return TlsStep::Failed;
            s.WantsWrite = true;
            return TlsStep::WantWrite;
        }
        s.WantsWrite = false;
        if (s.HandshakeDone) {
            s.Established = true;
            return TlsStep::Done;
        }
        // The first call speaks first; every later one answers the server.
        const bool needMore = s.HaveContext && (s.In.empty() || s.Advance());
        if (!s.HaveContext) s.Advance();
        if (s.Broken) return TlsStep::Failed;
        // Schannel's answer goes out before more of the server is awaited.
        if (needMore && s.Out.empty()) {
            const int got = s.Fill();
            if (got < 0) return TlsStep::Failed;
            if (got == 0) return TlsStep::WantRead;
        }
    }
}

const detail::TlsState& TlsSession::State() const {
    return *impl_;
}

std::string TlsSession::Description() const {
    if (!impl_->Established) return std::string();
    SecPkgContext_ConnectionInfo info{};
    std::string version = "TLS";
    if (QueryContextAttributesW(&impl_->Context, SECPKG_ATTR_CONNECTION_INFO, &info) == SEC_E_OK) {
        if (info.dwProtocol & SP_PROT_TLS1_3) {
            version = "TLSv1.3";
        } else if (info.dwProtocol & SP_PROT_TLS1_2) {
            version = "TLSv1.2";
        }
    }
    SecPkgContext_CipherInfo cipher{};
    cipher.dwVersion = SECPKGCONTEXT_CIPHERINFO_V1;
    std::string suite;
    if (QueryContextAttributesW(&impl_->Context, SECPKG_ATTR_CIPHER_INFO, &cipher) == SEC_E_OK)
        suite = win32::Narrow(cipher.szCipherSuite, wcsnlen(cipher.szCipherSuite, SZ_ALG_MAX_SIZE));
    if (suite.empty())
        suite = "cipher " + Hex(info.aiCipher) + ", hash " + Hex(info.aiHash) + ", exchange " +
                Hex(info.aiExch);
    return version + ", " + suite;
}

int TlsSession::Send(const void* data, size_t len) {
    Impl& s = *impl_;
    if (s.Broken || !s.Established || s.ShutDown) return -1;
    const char* bytes = static_cast<const char*>(data);
    size_t total = 0;
    for (;;) {
        // Records made at an earlier call carry the first bytes of this
        // one (the caller offers the same bytes again after a wait): they
        // count once they are gone.
        if (!s.Flush()) break;
        if (s.OutPlain > 0) {
            total += std::min(s.OutPlain, len);
            s.OutPlain = 0;
        }
        if (total >= len) break;
        const size_t most = s.Sizes.cbMaximumMessage > 0 ? s.Sizes.cbMaximumMessage : 16384;
        const size_t chunk = std::min(len - total, most);
        std::string record(s.Sizes.cbHeader + chunk + s.Sizes.cbTrailer, '\0');
        std::memcpy(record.data() + s.Sizes.cbHeader, bytes + total, chunk);
        SecBuffer buffers[4] = {};
        buffers[0] = {s.Sizes.cbHeader, SECBUFFER_STREAM_HEADER, record.data()};
        buffers[1] = {static_cast<unsigned long>(chunk), SECBUFFER_DATA,
                      record.data() + s.Sizes.cbHeader};
        buffers[2] = {s.Sizes.cbTrailer, SECBUFFER_STREAM_TRAILER,
                      record.data() + s.Sizes.cbHeader + chunk};
        buffers[3].BufferType = SECBUFFER_EMPTY;
        SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
        const SECURITY_STATUS status = EncryptMessage(&s.Context, 0, &desc, 0);
        if (status != SEC_E_OK) {
            s.Fail(StatusText(status));
            break;
        }
        record.resize(buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer);
        s.Out += record;
        s.OutPlain = chunk;
    }
    return total > 0 ? static_cast<int>(total) : -1;
}

int TlsSession::Recv(void* buf, size_t size) {
    Impl& s = *impl_;
    if (!s.Established) return -1;
    s.WantsWrite = false;
    char* bytes = static_cast<char*>(buf);
    size_t total = 0;
    while (total < size) {
        if (!s.Plain.empty()) {
            const size_t take = std::min(size - total, s.Plain.size());
            std::memcpy(bytes + total, s.Plain.data(), take);
            s.Plain.erase(0, take);
            total += take;
            continue;
        }
        if (s.Broken || s.PeerClosed) break;
        // Schannel's answers within the session go first; while the socket
        // holds them back, it is asked for writable events.
        if (!s.Out.empty() && !s.Flush()) {
            if (s.Broken) break;
            if (s.OutPlain == 0) s.WantsWrite = true;
        }
        bool needMore = false;
        if (s.Renegotiating) {
            needMore = s.In.empty() || s.Advance();
            if (s.Broken) break;
        } else if (!s.DecryptOne(needMore) && !needMore) {
            continue;  // closed, failed or renegotiating: the loop's head sees to it
        }
        if (!needMore) continue;
        // What Schannel answered goes before more of the server is awaited.
        if (!s.Out.empty() && !s.Flush()) {
            if (s.Broken) break;
            if (s.OutPlain == 0) s.WantsWrite = true;
        }
        if (s.Fill() <= 0) break;
    }
    // Bytes that came before a close or a failure are handed out first.
    if (total > 0) return static_cast<int>(total);
    if (s.PeerClosed) return 0;
    return -1;
}

bool TlsSession::HasBuffered() const {
    const Impl& s = *impl_;
    if (!s.Established || s.Broken) return false;
    if (!s.Plain.empty()) return true;
    // A whole record waiting, which no socket event will announce.
    if (s.In.size() < 5) return false;
    const size_t length = (static_cast<uint8_t>(s.In[3]) << 8) | static_cast<uint8_t>(s.In[4]);
    return s.In.size() >= 5 + length;
}

void TlsSession::Shutdown() {
    Impl& s = *impl_;
    if (!s.Established || s.Broken || s.ShutDown) return;
    s.ShutDown = true;
    // close_notify, once; the answer is not awaited.
    DWORD type = SCHANNEL_SHUTDOWN;
    SecBuffer token{sizeof type, SECBUFFER_TOKEN, &type};
    SecBufferDesc tokenDesc{SECBUFFER_VERSION, 1, &token};
    if (ApplyControlToken(&s.Context, &tokenDesc) != SEC_E_OK) return;
    SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
    DWORD attributes = 0;
    TimeStamp expiry;
    wchar_t* target = s.Address.Family == AddressFamily::None ? s.WideHost.data() : nullptr;
    const SECURITY_STATUS status =
        InitializeSecurityContextW(&s.Credential, &s.Context, target, kRequestFlags, 0, 0, nullptr,
                                   0, nullptr, &outDesc, &attributes, &expiry);
    if (out.pvBuffer != nullptr) {
        if ((status == SEC_E_OK || status == SEC_I_CONTEXT_EXPIRED) && out.cbBuffer > 0) {
            // Whatever records still wait go before it.
            s.Out.append(static_cast<const char*>(out.pvBuffer), out.cbBuffer);
            s.OutPlain = 0;
        }
        FreeContextBuffer(out.pvBuffer);
    }
    s.Flush();
}

}  // namespace plat
