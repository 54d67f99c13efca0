// THTTPClient and an authenticating proxy: the proxy's 407 (Proxy-Authenticate)
// is answered with "Proxy-Authorization" from ProxyAuth, a THttpAuth of its
// own, so that the proxy's credentials, challenge, nonce and count never mix
// with the server's. The proxy sees the request line of a plain request (its
// absolute target) and the CONNECT of an https one; nothing inside a tunnel.
#include "HttpMisc/HttpAuth.h"
#include "httpCli/HttpCli.h"
#include "httpCli/HttpText.h"

std::string THTTPClient::ProxyKey() const {
    return RequestHeaders.ProxyServer + ":" +
           std::to_string(static_cast<uint16_t>(RequestHeaders.ProxyPort & 0xFFFF));
}

std::string THTTPClient::ProxyAuthorizationLine(const std::string& target,
                                                const std::string& methodWord) {
    if (ProxyAuth.AuthUser.empty()) return std::string();
    // The Digest answer covers the target as the proxy reads it on the
    // request line (RFC 7616 section 3.4: the request-target).
    return ProxyAuth.AuthorizationStep(ProxyKey(), target, methodWord);
}

bool THTTPClient::ProxyRetryStep(const std::string& challenges, const std::string& target,
                                 const std::string& methodWord, const std::string& what) {
    const std::string start = ThreadPrefix() + GetName() + ": the proxy " + ProxyKey() + " ";
    if (challenges.empty()) {
        WriteLog(3, start + "answered 407 to " + what + " without a Proxy-Authenticate challenge");
        return false;
    }
    if (ProxyAuth.AuthUser.empty()) {
        WriteLog(3, start + "asks for credentials (407 to " + what + ") and no proxy user is set");
        return false;
    }
    // One retry: the same credentials refused twice are wrong. A Digest
    // nonce the proxy calls stale is no refusal of them, and is answered
    // again (within the retry bound).
    const bool stale = httpcli::EqualsIgnoreCase(GetChallengeParam("stale", challenges), "true");
    if (ProxyAuth.AuthRetries >= 1 && !stale) {
        WriteLog(3, start + "refused the proxy credentials (407 to " + what +
                        "); check the proxy user and password");
        return false;
    }
    bool retried = false;
    try {
        retried = ProxyAuth.RetryStep(407, challenges, target, methodWord);
    } catch (const EZError& e) {
        // A scheme known to neither side: the 407 stands, and no later
        // request tries the challenge again.
        ProxyAuth.SavedChallenge.clear();
        ProxyAuth.PendingAuthorization.clear();
        WriteLog(3, start + "is not answered: " + e.what());
        return false;
    }
    if (!retried) {
        if (!ProxyAuth.UnsupportedAlgorithm.empty()) {
            WriteLog(3, start + "is not answered: Digest algorithm " +
                            ProxyAuth.UnsupportedAlgorithm + " is not supported");
        } else if (!ProxyAuth.RefusedBasicHost.empty()) {
            WriteLog(3, start + "is not answered: Basic credentials go only to the proxy " +
                            ProxyAuth.CredentialHost);
        } else {
            WriteLog(3, start + "refused the proxy credentials (407 to " + what +
                            "); check the proxy user and password");
        }
        ProxyAuth.RefusedBasicHost.clear();
        return false;
    }
    return true;
}
