// Answers to HTTP authentication challenges (RFC 2617): the Basic and Digest
// values of an "Authorization: " line, the reading of challenge parameters,
// and the two steps the HTTP client runs around each request.
#include "HttpMisc/HttpAuth.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "HttpMisc/Base64.h"
#include "HttpMisc/MD5.h"
#include "HttpMisc/SHA256.h"
#include "HttpMisc/SHA512.h"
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

// ---------------------------------------------------------------------------
// Challenges as RFC 7235 writes them: a WWW-Authenticate value holds one or
// more challenges, each a scheme followed by comma-separated name=value
// parameters (a value a token or a quoted string with backslash escapes).
// Several headers read as one value joined with commas. The reading is
// lenient: a missing comma between parameters is tolerated, and what does
// not read as a parameter is passed over.
// ---------------------------------------------------------------------------

struct TChallenge {
    std::string Scheme;
    std::string Text;  // the challenge as written, without the blanks around it
    std::vector<std::pair<std::string, std::string>> Params;  // names as written

    // False when the challenge does not name it.
    bool Param(const std::string& name, std::string& value) const {
        for (const auto& [key, v] : Params) {
            if (EqualsIgnoringCase(key, name)) {
                value = v;
                return true;
            }
        }
        value.clear();
        return false;
    }
    std::string Param(const std::string& name) const {
        std::string value;
        Param(name, value);
        return value;
    }
};

bool IsBlank(char c) {
    return uint8_t(c) <= 32;
}

bool IsTokenChar(char c) {
    return !IsBlank(c) && c != ',' && c != '=' && c != '"';
}

class TChallengeReader {
  public:
    explicit TChallengeReader(const std::string& text) : Text(text) {}

    std::vector<TChallenge> ReadAll() {
        std::vector<TChallenge> challenges;
        size_t lastEnd = 0;  // end of the last thing read into the current challenge
        while (SkipSeparators(), Pos < Text.size()) {
            const size_t start = Pos;
            const std::string token = ReadToken();
            if (token.empty()) {
                // A stray '=' or '"': passed over with what it holds.
                if (Text[Pos] == '"')
                    ReadQuoted();
                else
                    ++Pos;
                continue;
            }
            const size_t afterToken = Pos;
            SkipSpaces();
            if (Pos < Text.size() && Text[Pos] == '=') {
                ++Pos;
                SkipSpaces();
                std::string value;
                if (Pos < Text.size() && Text[Pos] == '"') {
                    value = ReadQuoted();
                } else {
                    // A token value, or token68's trailing '=' padding.
                    const size_t from = Pos;
                    while (Pos < Text.size() && !IsBlank(Text[Pos]) && Text[Pos] != ',') ++Pos;
                    value = Text.substr(from, Pos - from);
                }
                if (!challenges.empty()) {
                    challenges.back().Params.emplace_back(token, value);
                    lastEnd = Pos;
                }
                continue;
            }
            // A token not followed by '=' starts the next challenge.
            Close(challenges, lastEnd);
            challenges.push_back({token, std::string(), {}});
            ChallengeStart = start;
            lastEnd = afterToken;
        }
        Close(challenges, lastEnd);
        return challenges;
    }

  private:
    void Close(std::vector<TChallenge>& challenges, size_t end) {
        if (!challenges.empty() && challenges.back().Text.empty())
            challenges.back().Text = Text.substr(ChallengeStart, end - ChallengeStart);
    }
    void SkipSpaces() {
        while (Pos < Text.size() && IsBlank(Text[Pos])) ++Pos;
    }
    void SkipSeparators() {
        while (Pos < Text.size() && (IsBlank(Text[Pos]) || Text[Pos] == ',')) ++Pos;
    }
    std::string ReadToken() {
        const size_t from = Pos;
        while (Pos < Text.size() && IsTokenChar(Text[Pos])) ++Pos;
        return Text.substr(from, Pos - from);
    }
    // At the opening quote; an unterminated string runs to the end.
    std::string ReadQuoted() {
        std::string value;
        for (++Pos; Pos < Text.size() && Text[Pos] != '"'; ++Pos) {
            if (Text[Pos] == '\\' && Pos + 1 < Text.size()) ++Pos;
            value += Text[Pos];
        }
        if (Pos < Text.size()) ++Pos;
        return value;
    }

    const std::string& Text;
    size_t Pos = 0;
    size_t ChallengeStart = 0;
};

// A quoted string of the answer: '"' and '\' escaped.
std::string Quoted(const std::string& value) {
    std::string out = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// The Digest algorithms answered (RFC 7616 section 6.1), strongest last.
// A "-sess" variant hashes the nonce and cnonce into HA1 (section 3.4.2).
struct TDigestAlgorithm {
    const char* Name;
    std::string (*Hash)(const std::string&);
    bool Session;
    int Strength;
};

constexpr TDigestAlgorithm kDigestAlgorithms[] = {
    {"MD5", MD5Hex, false, 1},
    {"MD5-sess", MD5Hex, true, 1},
    {"SHA-256", SHA256Hex, false, 2},
    {"SHA-256-sess", SHA256Hex, true, 2},
    {"SHA-512-256", SHA512_256Hex, false, 3},
    {"SHA-512-256-sess", SHA512_256Hex, true, 3},
};

// The algorithm a Digest challenge names (MD5 when it names none, as RFC
// 7616 section 3.3 assumes); nullptr for one not in the table.
const TDigestAlgorithm* FindDigestAlgorithm(const TChallenge& challenge) {
    std::string name;
    if (!challenge.Param("algorithm", name)) name = "MD5";
    for (const TDigestAlgorithm& algorithm : kDigestAlgorithms) {
        if (EqualsIgnoringCase(name, algorithm.Name)) return &algorithm;
    }
    return nullptr;
}

// What an answer to a challenge is worth: 0 for one that cannot be answered.
int AnswerStrength(const TChallenge& challenge) {
    if (EqualsIgnoringCase(challenge.Scheme, "Basic")) return 1;
    if (!EqualsIgnoringCase(challenge.Scheme, "Digest")) return 0;
    const TDigestAlgorithm* algorithm = FindDigestAlgorithm(challenge);
    return algorithm == nullptr ? 0 : 1 + algorithm->Strength;
}

// The challenge to answer among those of a WWW-Authenticate value.
struct TChoice {
    const TChallenge* Chosen = nullptr;
    // Nothing answerable: the first Digest challenge's algorithm, as
    // written, when a Digest challenge was offered; else the first scheme.
    std::string UnsupportedAlgorithm;
    bool DigestOffered = false;
    std::string FirstScheme;
};

// The strongest challenge that can be answered, the first of equals.
// RFC 2617 section 4.6: a user agent must answer the strongest scheme it
// understands, so Digest goes before Basic whatever their order.
TChoice ChooseChallenge(const std::vector<TChallenge>& challenges) {
    TChoice choice;
    int best = 0;
    for (const TChallenge& challenge : challenges) {
        const int strength = AnswerStrength(challenge);
        if (strength > best) {
            best = strength;
            choice.Chosen = &challenge;
        }
        if (!choice.DigestOffered && EqualsIgnoringCase(challenge.Scheme, "Digest")) {
            choice.DigestOffered = true;
            choice.UnsupportedAlgorithm = challenge.Param("algorithm");
        }
    }
    if (!challenges.empty()) choice.FirstScheme = challenges.front().Scheme;
    return choice;
}

std::string DigestAnswer(const TChallenge& challenge, const TDigestAlgorithm& algorithm,
                         const std::string& user, const std::string& password,
                         const std::string& uri, const std::string& methodWord,
                         const std::string& nonceCountText, const std::string& givenCnonce) {
    const auto H = algorithm.Hash;
    const std::string realm = challenge.Param("realm");
    const std::string nonce = challenge.Param("nonce");
    const std::string qop = ChooseQop(challenge.Param("qop"));
    const std::string cnonce = givenCnonce.empty() ? MakeCnonce() : givenCnonce;
    // User names and passwords are UTF-8 already, as RFC 7616 section 4
    // wants them with charset=UTF-8; they are hashed as they are.
    std::string ha1 = H(user + ":" + realm + ":" + password);
    if (algorithm.Session) ha1 = H(ha1 + ":" + nonce + ":" + cnonce);
    const std::string ha2 = H(methodWord + ":" + uri);
    std::string toDigest = ha1 + ":" + nonce + ":";
    if (!qop.empty()) toDigest += nonceCountText + ":" + cnonce + ":" + qop + ":";
    toDigest += ha2;
    const std::string response = H(toDigest);
    // RFC 7616 section 3.4.4: with userhash the name goes hashed.
    const bool userhash = EqualsIgnoringCase(challenge.Param("userhash"), "true");
    const std::string shownUser = userhash ? H(user + ":" + realm) : user;
    std::string algorithmName;
    if (!challenge.Param("algorithm", algorithmName)) algorithmName = "MD5";
    // Every field is written even when qop is empty; nc alone goes unquoted.
    // The algorithm goes back as the server spelled it.
    std::string answer = "Digest username=" + Quoted(shownUser) + ", realm=" + Quoted(realm) +
                         ", qop=" + Quoted(qop) + ", algorithm=" + Quoted(algorithmName) +
                         ", uri=" + Quoted(uri) + ", nonce=" + Quoted(nonce) +
                         ", nc=" + nonceCountText + ", cnonce=" + Quoted(cnonce) +
                         ", response=" + Quoted(response);
    // RFC 2617 section 3.2.2: opaque goes back unchanged. Servers that
    // check nonce counts (Apache with AuthDigestNcCheck) hash it into the
    // nonce and refuse an answer without it.
    std::string opaque;
    if (challenge.Param("opaque", opaque)) answer += ", opaque=" + Quoted(opaque);
    if (userhash) answer += ", userhash=true";
    std::string charset;
    if (challenge.Param("charset", charset) && EqualsIgnoringCase(charset, "UTF-8"))
        answer += ", charset=" + charset;
    return answer;
}

// An algorithm name for a log line: printable, and short.
std::string ShownAlgorithm(const std::string& name) {
    constexpr size_t kMaxShown = 64;
    std::string shown;
    for (char c : name.substr(0, kMaxShown)) shown += uint8_t(c) < 32 || c == 127 ? '?' : c;
    return shown.empty() ? std::string("(none)") : shown;
}

int32_t NextCount(int32_t count) {
    return int32_t(uint32_t(count) + 1u);
}

// The challenge among those of a WWW-Authenticate value that the retry
// step answers and remembers; "" with unsupported set when the only Digest
// challenges name algorithms not known here.
std::string ChallengeToAnswer(const std::string& wwwAuthenticate, std::string& unsupported) {
    const std::vector<TChallenge> challenges = TChallengeReader(wwwAuthenticate).ReadAll();
    const TChoice choice = ChooseChallenge(challenges);
    unsupported.clear();
    if (choice.Chosen != nullptr) return choice.Chosen->Text;
    if (choice.DigestOffered) {
        unsupported = ShownAlgorithm(choice.UnsupportedAlgorithm);
        return std::string();
    }
    // An unknown scheme is kept whole: answering it raises its error.
    return wwwAuthenticate;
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
    const std::vector<TChallenge> challenges = TChallengeReader(challenge).ReadAll();
    const TChoice choice = ChooseChallenge(challenges);
    if (choice.Chosen == nullptr) {
        if (choice.DigestOffered)
            throw EZError("Unsupported Digest Algorithm: " +
                          ShownAlgorithm(choice.UnsupportedAlgorithm));
        throw EZError("Unknown Authentication Method: " + choice.FirstScheme);
    }
    const TChallenge& chosen = *choice.Chosen;
    if (EqualsIgnoringCase(chosen.Scheme, "Basic"))
        return "Basic " + TBase64::Encode(user + ":" + password);
    return DigestAnswer(chosen, *FindDigestAlgorithm(chosen), user, password, uri, methodWord,
                        nonceCountText, cnonce);
}

void THttpAuth::CountFor(const std::string& challenge) {
    // RFC 2617 counts the requests sent with one nonce: a new nonce (a stale
    // one renewed, a new challenge) starts again at 1, as servers that check
    // the count expect. Basic answers raise the count too, unused.
    const std::vector<TChallenge> challenges = TChallengeReader(challenge).ReadAll();
    const TChoice choice = ChooseChallenge(challenges);
    if (choice.Chosen != nullptr && EqualsIgnoringCase(choice.Chosen->Scheme, "Digest")) {
        const std::string nonce = choice.Chosen->Param("nonce");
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
    const std::vector<TChallenge> challenges = TChallengeReader(challenge).ReadAll();
    const TChoice choice = ChooseChallenge(challenges);
    return choice.Chosen != nullptr && EqualsIgnoringCase(choice.Chosen->Scheme, "Basic") &&
           !EqualsIgnoringCase(host, CredentialHost);
}

std::string THttpAuth::AuthorizationStep(const std::string& host, const std::string& uri,
                                         const std::string& methodWord) {
    std::string line;
    if (!CredentialHostSet) {
        CredentialHost = host;
        CredentialHostSet = true;
    }
    if (!PendingAuthorization.empty()) {
        line = HeaderName + ": " + PendingAuthorization;
        PendingAuthorization.clear();
    } else if (LastHost == host && !SavedChallenge.empty() &&
               !IsBasicRefused(SavedChallenge, host)) {
        // Answer pre-emptively with the next count and a fresh cnonce. A
        // challenge of an unknown scheme raises here on every request to
        // this host until the credentials are set again.
        CountFor(SavedChallenge);
        line = HeaderName + ": " +
               BuildAuthorization(SavedChallenge, AuthUser, AuthPassword, uri, methodWord,
                                  NonceCountText(NonceCount), CnonceSource ? CnonceSource() : "");
    } else {
        SavedChallenge.clear();
    }
    LastHost = host;
    return line;
}

bool THttpAuth::RetryStep(int statusCode, const std::string& wwwAuthenticate,
                          const std::string& uri, const std::string& methodWord) {
    UnsupportedAlgorithm.clear();
    if ((statusCode != 401 && statusCode != 407) || wwwAuthenticate.empty() ||
        AuthRetries >= kMaxAuthRetries)
        return false;
    std::string unsupported;
    const std::string challenge = ChallengeToAnswer(wwwAuthenticate, unsupported);
    if (!unsupported.empty()) {
        // No guess: an answer in another algorithm is refused anyway, and
        // the user would be told the password is wrong.
        UnsupportedAlgorithm = unsupported;
        return false;
    }
    // LastHost is the host of the request that was challenged.
    if (IsBasicRefused(challenge, LastHost)) {
        RefusedBasicHost = LastHost.empty() ? std::string("(no host)") : LastHost;
        return false;
    }
    ++AuthRetries;
    // Remembered before the answer is built, so that an unknown scheme keeps
    // raising on later requests to the same host.
    SavedChallenge = challenge;
    CountFor(SavedChallenge);
    PendingAuthorization =
        BuildAuthorization(SavedChallenge, AuthUser, AuthPassword, uri, methodWord,
                           NonceCountText(NonceCount), CnonceSource ? CnonceSource() : "");
    return true;
}
