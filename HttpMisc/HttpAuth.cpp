// Answers to HTTP authentication challenges (RFC 2617): the Basic and Digest
// values of an "Authorization: " line, the reading of challenge parameters,
// and the two steps the HTTP client runs around each request.
#include "HttpMisc/HttpAuth.h"

#include <cstdio>

#include "HttpMisc/Base64.h"
#include "HttpMisc/MD5.h"
#include "ZSocket/ZSocket.h"
#include "platform/platform.h"

namespace {

constexpr size_t kCnonceRandomBytes = 16;

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return true;
}

size_t FindIgnoringCase(const std::string& haystack, const std::string& needle) {
    if (needle.size() > haystack.size()) return std::string::npos;
    for (size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
        if (EqualsIgnoringCase(haystack.substr(i, needle.size()), needle)) return i;
    }
    return std::string::npos;
}

bool IsSpaceOrTab(char c) {
    return c == ' ' || c == '\t';
}

std::string TrimSpacesAndTabs(const std::string& s) {
    size_t begin = 0, end = s.size();
    while (begin < end && IsSpaceOrTab(s[begin])) ++begin;
    while (end > begin && IsSpaceOrTab(s[end - 1])) --end;
    return s.substr(begin, end - begin);
}

// Blanks are every character up to code 32, as in the challenge's trimming.
std::string TrimBlanks(const std::string& s) {
    size_t begin = 0, end = s.size();
    while (begin < end && uint8_t(s[begin]) <= 32) ++begin;
    while (end > begin && uint8_t(s[end - 1]) <= 32) --end;
    return s.substr(begin, end - begin);
}

// Servers offering qop="auth,auth-int" refuse an answer that echoes the list,
// so a list that contains "auth" is answered with "auth"; anything else
// (a single value, or a list without "auth") stays as read.
std::string ChooseQop(const std::string& qop) {
    size_t values = 0;
    bool hasAuth = false;
    size_t start = 0;
    while (start <= qop.size()) {
        size_t comma = qop.find(',', start);
        if (comma == std::string::npos) comma = qop.size();
        const std::string value = TrimBlanks(qop.substr(start, comma - start));
        if (!value.empty()) {
            ++values;
            if (EqualsIgnoringCase(value, "auth")) hasAuth = true;
        }
        start = comma + 1;
    }
    return values > 1 && hasAuth ? "auth" : qop;
}

// Finds one parameter of a challenge's parameter text; false when the text
// does not name it (a parameter written with an empty value is found).
bool FindChallengeParam(const std::string& name, const std::string& params, std::string& value) {
    value.clear();
    std::string p = params;
    // A single blank before "=" is tolerated, but only while the leading
    // " =" pairs of the text belong to the name being looked for.
    for (size_t pos = p.find(" ="); pos != std::string::npos; pos = p.find(" =")) {
        if (pos < name.size() ||
            !EqualsIgnoringCase(p.substr(pos - name.size(), name.size()), name))
            break;
        p.erase(pos, 1);
    }
    const size_t at = FindIgnoringCase(p, name + "=");
    if (at == std::string::npos) return false;
    std::string rest = TrimSpacesAndTabs(p.substr(at + name.size() + 1));
    if (!rest.empty() && rest[0] == '=') rest = TrimSpacesAndTabs(rest.substr(1));
    if (!rest.empty() && rest[0] == '"') {
        const size_t close = rest.find('"', 1);
        value = rest.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    } else {
        // Commas are not separators here: an unquoted value keeps its comma.
        value = rest.substr(0, rest.find(' '));
    }
    if (!value.empty() && value.back() == ';') value.pop_back();
    value = TrimSpacesAndTabs(value);
    return true;
}

// The scheme of a challenge and its parameter text.
void SplitChallenge(const std::string& challenge, std::string& scheme, std::string& params) {
    const std::string trimmed = TrimBlanks(challenge);
    const size_t space = trimmed.find(' ');
    scheme = trimmed.substr(0, space);
    params = space == std::string::npos ? "" : trimmed.substr(space + 1);
}

std::string DigestAnswer(const std::string& params, const std::string& user,
                         const std::string& password, const std::string& uri,
                         const std::string& methodWord, const std::string& nonceCountText,
                         const std::string& givenCnonce) {
    const std::string realm = GetChallengeParam("realm", params);
    const std::string nonce = GetChallengeParam("nonce", params);
    const std::string qop = ChooseQop(GetChallengeParam("qop", params));
    const std::string cnonce = givenCnonce.empty() ? MakeCnonce() : givenCnonce;
    const std::string ha1 = MD5Hex(user + ":" + realm + ":" + password);
    const std::string ha2 = MD5Hex(methodWord + ":" + uri);
    std::string toDigest = ha1 + ":" + nonce + ":";
    if (!qop.empty()) toDigest += nonceCountText + ":" + cnonce + ":" + qop + ":";
    toDigest += ha2;
    const std::string response = MD5Hex(toDigest);
    // Every field is written even when qop is empty; nc alone goes unquoted.
    std::string answer = "Digest username=\"" + user + "\", realm=\"" + realm + "\", qop=\"" + qop +
                         "\", algorithm=\"MD5\", uri=\"" + uri + "\", nonce=\"" + nonce +
                         "\", nc=" + nonceCountText + ", cnonce=\"" + cnonce + "\", response=\"" +
                         response + "\"";
    // RFC 2617 section 3.2.2: opaque goes back unchanged. Servers that
    // check nonce counts (Apache with AuthDigestNcCheck) hash it into the
    // nonce and refuse an answer without it.
    std::string opaque;
    if (FindChallengeParam("opaque", params, opaque)) answer += ", opaque=\"" + opaque + "\"";
    return answer;
}

int32_t NextCount(int32_t count) {
    return int32_t(uint32_t(count) + 1u);
}

}  // namespace

std::string NonceCountText(int32_t count) {
    // RFC 2617 section 3.2.2: eight hexadecimal digits; a server that checks
    // counts reads "00000010" as sixteen.
    char text[16];
    std::snprintf(text, sizeof text, "%08x", unsigned(uint32_t(count)));
    return text;
}

std::string MakeCnonce() {
    uint8_t random[kCnonceRandomBytes];
    plat::RandomBytes(random, sizeof random);
    return MD5Hex(plat::LocalDateTimeText() +
                  std::string(reinterpret_cast<const char*>(random), sizeof random));
}

std::string GetChallengeParam(const std::string& name, const std::string& params) {
    std::string value;
    FindChallengeParam(name, params, value);
    return value;
}

std::string BuildAuthorization(const std::string& challenge, const std::string& user,
                               const std::string& password, const std::string& uri,
                               const std::string& methodWord, const std::string& nonceCountText,
                               const std::string& cnonce) {
    std::string scheme, params;
    SplitChallenge(challenge, scheme, params);
    if (EqualsIgnoringCase(scheme, "Basic"))
        return "Basic " + TBase64::Encode(user + ":" + password);
    if (EqualsIgnoringCase(scheme, "Digest"))
        return DigestAnswer(params, user, password, uri, methodWord, nonceCountText, cnonce);
    throw EZError("Unknown Authentication Method: " + scheme);
}

void THttpAuth::CountFor(const std::string& challenge) {
    // RFC 2617 counts the requests sent with one nonce: a new nonce (a stale
    // one renewed, a new challenge) starts again at 1, as servers that check
    // the count expect. Basic answers raise the count too, unused.
    std::string scheme, params;
    SplitChallenge(challenge, scheme, params);
    if (EqualsIgnoringCase(scheme, "Digest")) {
        const std::string nonce = GetChallengeParam("nonce", params);
        if (nonce != CountedNonce) {
            CountedNonce = nonce;
            NonceCount = 0;
        }
    }
    NonceCount = NextCount(NonceCount);
}

void THttpAuth::SetUserName(const std::string& user) {
    AuthUser = user;
    SavedChallenge.clear();
    LastHost.clear();
    CredentialHostSet = false;
}

void THttpAuth::SetPassword(const std::string& password) {
    AuthPassword = password;
    SavedChallenge.clear();
    LastHost.clear();
    CredentialHostSet = false;
}

bool THttpAuth::IsBasicRefused(const std::string& challenge, const std::string& host) const {
    const std::string trimmed = TrimBlanks(challenge);
    const std::string scheme = trimmed.substr(0, trimmed.find(' '));
    return EqualsIgnoringCase(scheme, "Basic") && !EqualsIgnoringCase(host, CredentialHost);
}

std::string THttpAuth::AuthorizationStep(const std::string& host, const std::string& uri,
                                         const std::string& methodWord) {
    std::string line;
    if (!CredentialHostSet) {
        CredentialHost = host;
        CredentialHostSet = true;
    }
    if (!PendingAuthorization.empty()) {
        line = "Authorization: " + PendingAuthorization;
        PendingAuthorization.clear();
    } else if (LastHost == host && !SavedChallenge.empty() &&
               !IsBasicRefused(SavedChallenge, host)) {
        // Answer pre-emptively with the next count and a fresh cnonce. A
        // challenge of an unknown scheme raises here on every request to
        // this host until the credentials are set again.
        CountFor(SavedChallenge);
        line = "Authorization: " + BuildAuthorization(SavedChallenge, AuthUser, AuthPassword, uri,
                                                      methodWord, NonceCountText(NonceCount),
                                                      CnonceSource ? CnonceSource() : "");
    } else {
        SavedChallenge.clear();
    }
    LastHost = host;
    return line;
}

bool THttpAuth::RetryStep(int statusCode, const std::string& wwwAuthenticate,
                          const std::string& uri, const std::string& methodWord) {
    if ((statusCode != 401 && statusCode != 407) || wwwAuthenticate.empty() ||
        AuthRetries >= kMaxAuthRetries)
        return false;
    // LastHost is the host of the request that was challenged.
    if (IsBasicRefused(wwwAuthenticate, LastHost)) {
        RefusedBasicHost = LastHost.empty() ? std::string("(no host)") : LastHost;
        return false;
    }
    ++AuthRetries;
    // Remembered before the answer is built, so that an unknown scheme keeps
    // raising on later requests to the same host.
    SavedChallenge = wwwAuthenticate;
    CountFor(SavedChallenge);
    PendingAuthorization =
        BuildAuthorization(SavedChallenge, AuthUser, AuthPassword, uri, methodWord,
                           NonceCountText(NonceCount), CnonceSource ? CnonceSource() : "");
    return true;
}
