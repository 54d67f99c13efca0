// Digest answers of RFC 7616: the example values of its sections 3.9.1 and
// 3.9.2, the "-sess" variants, userhash and charset, the choice among
// several challenges, and the refusal of an algorithm not known here.
// Values other than the RFC's were computed once, independently, with
// Python's hashlib:
//   python3 -c "import hashlib; H=lambda s: hashlib.new('sha256', s.encode()).hexdigest();
//     ha1=H('Mufasa:http-auth@example.org:Circle of Life');
//     ha1=H(ha1+':'+nonce+':'+cnonce)   # -sess only
//     print(H(ha1+':'+nonce+':00000001:'+cnonce+':auth:'+H('GET:/dir/index.html')))"
#include <gtest/gtest.h>

#include <string>

#include "HttpMisc/HttpAuth.h"
#include "HttpMisc/SHA512.h"
#include "ZSocket/ZSocket.h"

namespace {

// RFC 7616 section 3.9.1.
const char kRealm[] = R"(realm="http-auth@example.org")";
const char kNonce[] = "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v";
const char kCnonce[] = "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ";
const char kOpaque[] = "FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS";

std::string Example391Challenge(const std::string& algorithm) {
    return std::string("Digest ") + kRealm + R"(, qop="auth, auth-int", algorithm=)" + algorithm +
           R"(, nonce=")" + kNonce + R"(", opaque=")" + kOpaque + "\"";
}

std::string Example391Answer(const std::string& algorithm, const std::string& response) {
    return std::string(
               R"(Digest username="Mufasa", realm="http-auth@example.org", qop="auth", algorithm=")") +
           algorithm + R"(", uri="/dir/index.html", nonce=")" + kNonce +
           R"(", nc=00000001, cnonce=")" + kCnonce + R"(", response=")" + response +
           R"(", opaque=")" + kOpaque + "\"";
}

// RFC 7616 section 3.9.2: "Jäsøn Doe" in UTF-8.
const char kJason[] = "J\xc3\xa4s\xc3\xb8n Doe";
const char kExample392Challenge[] =
    R"(Digest realm="api@example.org", qop="auth", algorithm=SHA-512-256, nonce="5TsQWLVdgBdmrQ0XsxbDODV+57QdFR34I9HAbC/RVvkK", opaque="HRPCssKJSGjCrkzDg8OhwpzCiGPChXYjwrI2QmXDnsOS", charset=UTF-8, userhash=true)";
const char kExample392Cnonce[] = "NTg6RKcb9boFIAS3KrFK9BGeh+iDa/sm6jUMp2wds69v";

struct RfcCase {
    const char* label;
    std::string challenge;
    const char* user;
    const char* password;
    const char* uri;
    const char* cnonce;
    std::string expected;
};

const RfcCase kRfcCases[] = {
    // RFC 7616 section 3.9.1, both answers as the RFC prints them (the
    // password "Circle of Life" with a small "o": erratum 4495).
    {"3.9.1 MD5", Example391Challenge("MD5"), "Mufasa", "Circle of Life", "/dir/index.html",
     kCnonce, Example391Answer("MD5", "8ca523f5e9506fed4657c9700eebdbec")},
    {"3.9.1 SHA-256", Example391Challenge("SHA-256"), "Mufasa", "Circle of Life", "/dir/index.html",
     kCnonce,
     Example391Answer("SHA-256",
                      "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1")},
    // RFC 7616 section 3.9.2 with SHA-512/256 as FIPS 180-4 defines it. The
    // RFC prints userhash 488869477bf2...a254ec and response
    // ae66e67d6b42...607a79dd, which are SHA-512 cut to 256 bits (SHA-512's
    // initial values): see RfcPrintedValuesAreSha512CutShort below, and
    // erratum 4897 on that example.
    {"3.9.2 SHA-512-256 userhash charset", kExample392Challenge, kJason, "Secret, or not?",
     "/doe.json", kExample392Cnonce,
     R"(Digest username="793263caabb707a56211940d90411ea4a575adeccb7e360aeb624ed06ece9b0b", realm="api@example.org", qop="auth", algorithm="SHA-512-256", uri="/doe.json", nonce="5TsQWLVdgBdmrQ0XsxbDODV+57QdFR34I9HAbC/RVvkK", nc=00000001, cnonce="NTg6RKcb9boFIAS3KrFK9BGeh+iDa/sm6jUMp2wds69v", response="3798d4131c277846293534c3edc11bd8a5e4cdcbff78b05db9d95eeb1cec68a5", opaque="HRPCssKJSGjCrkzDg8OhwpzCiGPChXYjwrI2QmXDnsOS", userhash=true, charset=UTF-8)"},
    // The example's values through the other algorithms (hashlib).
    {"3.9.1 MD5-sess", Example391Challenge("MD5-sess"), "Mufasa", "Circle of Life",
     "/dir/index.html", kCnonce, Example391Answer("MD5-sess", "e783283f46242139c486a698fec7211d")},
    {"3.9.1 SHA-256-sess", Example391Challenge("SHA-256-sess"), "Mufasa", "Circle of Life",
     "/dir/index.html", kCnonce,
     Example391Answer("SHA-256-sess",
                      "2fd51b3a77ad75bad6afad6003e818d767133c46d9e2749e7f5232ae1ea3efd7")},
    {"3.9.1 SHA-512-256", Example391Challenge("SHA-512-256"), "Mufasa", "Circle of Life",
     "/dir/index.html", kCnonce,
     Example391Answer("SHA-512-256",
                      "430d05014cecc49cab6fbe03176d41a1da86cbfe24a16580e22aaad928d960d0")},
    {"3.9.1 SHA-512-256-sess", Example391Challenge("SHA-512-256-sess"), "Mufasa", "Circle of Life",
     "/dir/index.html", kCnonce,
     Example391Answer("SHA-512-256-sess",
                      "3f2a34f923c38b0fb26dce2fdfc2ce326c23cecf86fbb1444f3e51fbbc2cb92e")},
    // The algorithm goes back as the server spelled it.
    {"3.9.1 lower-case sha-256, quoted", Example391Challenge("\"sha-256\""), "Mufasa",
     "Circle of Life", "/dir/index.html", kCnonce,
     Example391Answer("sha-256",
                      "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1")},
    // Without qop: the RFC 2069 form, in SHA-256.
    {"SHA-256 without qop",
     std::string("Digest ") + kRealm + ", algorithm=SHA-256, nonce=\"" + kNonce + "\"", "Mufasa",
     "Circle of Life", "/dir/index.html", kCnonce,
     std::string(
         R"(Digest username="Mufasa", realm="http-auth@example.org", qop="", algorithm="SHA-256", uri="/dir/index.html", nonce=")") +
         kNonce + R"(", nc=00000001, cnonce=")" + kCnonce +
         R"(", response="a1306b0595a6c7fe96c448631fb5cfbd5107bd1fe1da729d978dd7446b812363")"},
    // Quoted pairs are read, and written again around the values.
    {"escaped quotes", R"(Digest realm="a \"b\"", nonce="n1", qop=auth)", "al\"ice", "pw", "/",
     "c1",
     R"(Digest username="al\"ice", realm="a \"b\"", qop="auth", algorithm="MD5", uri="/", nonce="n1", nc=00000001, cnonce="c1", response="6555ebaec346d98a80d2c50a8821a21c")"},
};

class RfcExample : public ::testing::TestWithParam<RfcCase> {};

TEST_P(RfcExample, IsAnsweredExactly) {
    const RfcCase& c = GetParam();
    EXPECT_EQ(
        BuildAuthorization(c.challenge, c.user, c.password, c.uri, "GET", "00000001", c.cnonce),
        c.expected);
}

INSTANTIATE_TEST_SUITE_P(Rfc7616, RfcExample, ::testing::ValuesIn(kRfcCases), [](const auto& info) {
    std::string name;
    for (const char* p = info.param.label; *p; ++p) name += std::isalnum(uint8_t(*p)) ? *p : '_';
    return name;
});

// What the RFC prints for section 3.9.2 comes out of SHA-512 cut to 256
// bits, not out of SHA-512/256: the table above holds the latter.
TEST(RfcExample, RfcPrintedValuesAreSha512CutShort) {
    const auto cut = [](const std::string& s) { return SHA512Hex(s).substr(0, 64); };
    const std::string user = kJason;
    EXPECT_EQ(cut(user + ":api@example.org"),
              "488869477bf257147b804c45308cd62ac4e25eb717b12b298c79e62dcea254ec");
    const std::string ha1 = cut(user + ":api@example.org:Secret, or not?");
    const std::string ha2 = cut("GET:/doe.json");
    EXPECT_EQ(cut(ha1 + ":5TsQWLVdgBdmrQ0XsxbDODV+57QdFR34I9HAbC/RVvkK:00000001:" +
                  kExample392Cnonce + ":auth:" + ha2),
              "ae66e67d6b427bd3f120414a82e4acff38e8ecd9101d6c861229025f607a79dd");
    EXPECT_NE(SHA512_256Hex(user + ":api@example.org"), cut(user + ":api@example.org"));
}

// The algorithm an answer names (or the scheme, for Basic).
std::string AnsweredWith(const std::string& challenges) {
    const std::string answer = BuildAuthorization(challenges, "Mufasa", "Circle of Life",
                                                  "/dir/index.html", "GET", "00000001", kCnonce);
    if (answer.rfind("Basic ", 0) == 0) return "Basic";
    const std::string key = "algorithm=\"";
    const size_t at = answer.find(key);
    if (at == std::string::npos) return "(none) " + answer;
    return answer.substr(at + key.size(), answer.find('"', at + key.size()) - at - key.size());
}

std::string Digest(const std::string& algorithm, const std::string& nonce = kNonce) {
    std::string challenge = std::string("Digest ") + kRealm + ", qop=\"auth\", ";
    if (!algorithm.empty()) challenge += "algorithm=" + algorithm + ", ";
    return challenge + "nonce=\"" + nonce + "\"";
}

// Several challenges (several headers joined with ", ", or several in one
// header): the strongest known one is answered, the first of equals.
TEST(DigestChoice, StrongestKnownChallengeIsAnswered) {
    const struct {
        const char* label;
        std::string challenges;
        const char* answered;
    } cases[] = {
        {"SHA-256 first, as lighttpd offers", Digest("SHA-256") + ", " + Digest("MD5"), "SHA-256"},
        {"MD5 first", Digest("MD5") + ", " + Digest("SHA-256"), "SHA-256"},
        {"all three", Digest("MD5") + ", " + Digest("SHA-512-256") + ", " + Digest("SHA-256"),
         "SHA-512-256"},
        {"sess variants rank with their hash", Digest("SHA-256-sess") + "," + Digest("MD5"),
         "SHA-256-sess"},
        {"first of equals", Digest("MD5-sess") + ", " + Digest("MD5"), "MD5-sess"},
        {"only MD5-sess", Digest("MD5-sess"), "MD5-sess"},
        {"no algorithm is MD5", Digest(""), "MD5"},
        {"unknown algorithm passed over", Digest("SHA-1024") + ", " + Digest("MD5"), "MD5"},
        {"Digest before Basic", R"(Basic realm="mail", )" + Digest("MD5"), "MD5"},
        {"Basic after an unknown scheme", R"(Negotiate, Basic realm="mail")", "Basic"},
        {"Basic before an unsupported Digest", Digest("SHA-1024") + R"(, Basic realm="mail")",
         "Basic"},
        {"token68 scheme, then Digest",
         "NTLM TlRMTVNTUAABAAAAB4IIAAAAAAAAAAAAAAAAAAAAAAA=, " + Digest("SHA-256"), "SHA-256"},
        {"no commas between parameters",
         std::string("Digest ") + kRealm + " algorithm=SHA-256 nonce=\"" + kNonce + "\"",
         "SHA-256"},
    };
    for (const auto& c : cases) EXPECT_EQ(AnsweredWith(c.challenges), c.answered) << c.label;
}

// The nonce and opaque of the answered challenge go back, not those of an
// earlier one in the same value.
TEST(DigestChoice, ParametersComeFromTheChosenChallenge) {
    const std::string answer =
        BuildAuthorization(Digest("MD5", "md5-nonce") + R"(, opaque="first", )" +
                               Digest("SHA-256", "sha-nonce") + R"(, opaque="second")",
                           "Mufasa", "Circle of Life", "/", "GET", "00000001", kCnonce);
    EXPECT_NE(answer.find(R"(nonce="sha-nonce")"), std::string::npos) << answer;
    EXPECT_NE(answer.find(R"(opaque="second")"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("first"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("md5-nonce"), std::string::npos) << answer;
}

// charset is echoed only as UTF-8; userhash only when true.
TEST(DigestChoice, CharsetAndUserhashOnlyWhenOffered) {
    const struct {
        const char* extra;
        bool userhash;
        const char* charset;
    } cases[] = {
        {"", false, nullptr},
        {", userhash=false, charset=ISO-8859-1", false, nullptr},
        {", userhash=\"TRUE\", charset=\"utf-8\"", true, "utf-8"},
    };
    for (const auto& c : cases) {
        const std::string answer = BuildAuthorization(
            Digest("MD5") + c.extra, "Mufasa", "Circle of Life", "/", "GET", "00000001", kCnonce);
        EXPECT_EQ(answer.find(", userhash=true") != std::string::npos, c.userhash) << answer;
        // The user name is hashed with the realm: MD5("Mufasa:http-auth@example.org").
        EXPECT_EQ(answer.find("username=\"Mufasa\"") == std::string::npos, c.userhash) << answer;
        if (c.charset)
            EXPECT_NE(answer.find(std::string(", charset=") + c.charset), std::string::npos);
        else
            EXPECT_EQ(answer.find("charset"), std::string::npos) << answer;
    }
}

TEST(DigestChoice, UnknownAlgorithmIsNotGuessed) {
    const struct {
        std::string challenges;
        const char* message;
    } cases[] = {
        {Digest("SHA-1024"), "Unsupported Digest Algorithm: SHA-1024"},
        {Digest("\"SHA-1024\"") + ", " + Digest("SHA3-256"),
         "Unsupported Digest Algorithm: SHA-1024"},
        {"Negotiate, " + Digest("SHA-1024"), "Unsupported Digest Algorithm: SHA-1024"},
        {Digest("\"bad\x01name\""), "Unsupported Digest Algorithm: bad?name"},
        {"Digest realm=\"x\", algorithm=", "Unsupported Digest Algorithm: (none)"},
    };
    for (const auto& c : cases) {
        try {
            BuildAuthorization(c.challenges, "Mufasa", "Circle of Life", "/", "GET", "00000001",
                               kCnonce);
            ADD_FAILURE() << "answered " << c.challenges;
        } catch (const EZError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

}  // namespace
