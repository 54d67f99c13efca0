// HTTP authentication for one HTTP client: Basic and Digest (RFC 7616: MD5,
// SHA-256 and SHA-512-256, each also as "-sess"; userhash) answers to the
// strongest challenge of a WWW-Authenticate value, the remembered challenge
// that is answered again pre-emptively on later requests to the same host,
// and the retry of a challenged request. Credentials are kept in memory only
// and are never written to a log.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The authentication state of one HTTP client. Used only by the thread that
// owns the client; takes no locks.
class THttpAuth {
  public:
    std::string AuthUser, AuthPassword;
    // Raised by one before every answer is computed; starts again at 1 for a
    // Digest challenge with a nonce other than CountedNonce.
    int32_t NonceCount = 0;
    // The nonce NonceCount counts answers for.
    std::string CountedNonce;
    // An answer computed after a challenge, sent once with the retried request.
    std::string PendingAuthorization;
    // Retries of the current exchange; the client sets it back to 0 when a
    // response completes normally.
    int32_t AuthRetries = 0;
    // SavedChallenge is the one challenge answered, as the server wrote it.
    std::string SavedChallenge, LastHost;
    // The host of the first request after the credentials were set: where
    // the log-in started. Basic answers (the password itself) go to it only.
    std::string CredentialHost;
    bool CredentialHostSet = false;
    // The host whose Basic challenge the last RetryStep refused to answer
    // ("" when none); the client logs it and clears it.
    std::string RefusedBasicHost;
    // The Digest algorithm (as the server wrote it, made printable) of a
    // challenge the last RetryStep did not answer because no challenge
    // named an algorithm known here; "" otherwise. The response then
    // completes with its 401, and the owner can tell the user why.
    std::string UnsupportedAlgorithm;
    // Where Digest answers take their cnonce; empty means a fresh random one
    // each time. Tests set a fixed one.
    std::function<std::string()> CnonceSource;
    // The name of the line the answers go in: "Authorization" for a server,
    // "Proxy-Authorization" for a proxy (whose state is a THttpAuth of its own).
    std::string HeaderName = "Authorization";

    // Both forget the remembered challenge, the last host and the host the
    // log-in started at.
    void SetUserName(const std::string& user);
    void SetPassword(const std::string& password);

    // The authorization step, run while a request head is built: returns the
    // whole line HeaderName + ": ..." (without CR LF) to append, or "" when
    // the request goes without one. host is the host named in the request's
    // URL ("" if none), uri the origin-form target (path + document),
    // methodWord the request word ("GET", "PROPFIND", ...). Updates LastHost.
    // Throws EZError("Unknown Authentication Method: " + scheme).
    std::string AuthorizationStep(const std::string& host, const std::string& uri,
                                  const std::string& methodWord);

    // The retry step, run when a response head is complete. Returns true when
    // the request must be sent again (PendingAuthorization is then filled and
    // AuthRetries raised); the caller re-sends the same request, whose
    // authorization step then carries the pending answer. wwwAuthenticate is
    // every challenge of the response: its WWW-Authenticate values joined
    // with ", " ("" if none); the strongest one known is answered (Digest
    // before Basic, SHA-512-256 before SHA-256 before MD5). A Basic
    // challenge from a host other than CredentialHost is not answered
    // (false, with RefusedBasicHost set): the password is never sent to a
    // host the log-in did not start at. Digest challenges whose algorithms
    // are all unknown are not answered either (false, UnsupportedAlgorithm
    // set).
    // Throws EZError("Unknown Authentication Method: " + scheme) when no
    // challenge has a scheme known here.
    bool RetryStep(int statusCode, const std::string& wwwAuthenticate, const std::string& uri,
                   const std::string& methodWord);

    // A Basic challenge (or a remembered one) that host must not be
    // answered: host is not where the log-in started.
    bool IsBasicRefused(const std::string& challenge, const std::string& host) const;

    // At most this many retries in one exchange; the next challenge completes it.
    static constexpr int32_t kMaxAuthRetries = 4;

  private:
    // Raises NonceCount for an answer to challenge.
    void CountFor(const std::string& challenge);
};

// The value of an "Authorization: " line answering the strongest challenge
// of challenge (a WWW-Authenticate value). nonceCountText is the count as
// NonceCountText writes it. A Digest answer echoes the algorithm as the
// server wrote it ("MD5" when it named none) and ends with the challenge's
// opaque, "userhash=true" and "charset=UTF-8", when it has them. cnonce ""
// means a fresh one (MakeCnonce). Throws EZError("Unknown Authentication
// Method: " + scheme) when no scheme is Basic or Digest, and
// EZError("Unsupported Digest Algorithm: " + name) when no Digest challenge
// names an algorithm known here.
std::string BuildAuthorization(const std::string& challenge, const std::string& user,
                               const std::string& password, const std::string& uri,
                               const std::string& methodWord, const std::string& nonceCountText,
                               const std::string& cnonce = "");

// One parameter of a challenge's parameter text (what follows the scheme),
// "" when absent. A plain, case-insensitive substring search for name + "=",
// so a longer name ending in name matches too.
std::string GetChallengeParam(const std::string& name, const std::string& params);

// 32 lower-case hex digits: MD5 of the local date and time text mixed with
// random bytes, so that a server cannot predict it.
std::string MakeCnonce();

// The nonce count as eight lower-case hexadecimal digits ("0000000a").
std::string NonceCountText(int32_t count);
