// Reading challenge parameters and building the Basic and Digest answers.
// Expected Digest responses were computed once, independently, with Python:
//   python3 -c "from hashlib import md5; h=lambda s: md5(s.encode()).hexdigest();
//     ha1=h('alice:mail:secret pw'); ha2=h('PROPFIND:/folders/');
//     print(h(ha1+':abc123:00000001:0123456789abcdef0123456789abcdef:auth:'+ha2))"
// (without qop: h(ha1+':'+nonce+':'+ha2)).
#include <gtest/gtest.h>

#include <string>

#include "HttpMisc/HttpAuth.h"
#include "ZSocket/ZSocket.h"

namespace {

const std::string kCnonce = "0123456789abcdef0123456789abcdef";

struct ParamCase {
    const char* name;
    const char* params;
    const char* expected;
};

const ParamCase kParamCases[] = {
    {"realm", R"(realm="mail", nonce="abc")", "mail"},
    {"nonce", R"(realm="mail", nonce="abc")", "abc"},
    {"REALM", R"(Realm="Mail")", "Mail"},
    {"opaque", R"(realm="mail")", ""},
    {"realm", "", ""},
    // one blank before "=" is read, but only for the leading " =" pairs
    {"realm", R"(realm ="x", nonce="y")", "x"},
    {"nonce", R"(realm="x", nonce ="y")", "y"},
    {"realm", R"(realm ="x", nonce ="y")", "x"},
    {"nonce", R"(realm ="x", nonce ="y")", ""},
    {"realm", R"(realm  ="x")", ""},
    // blanks and a doubled "=" after the name
    {"realm", "realm= \t\"x\"\t", "x"},
    {"realm", R"(realm=="x")", "x"},
    {"realm", R"(realm= = "x")", "x"},
    // unquoted values end at a space, not at a comma
    {"qop", R"(qop=auth, nonce="n")", "auth,"},
    {"qop", "qop=auth", "auth"},
    {"realm", "realm=a b", "a"},
    {"realm", R"(realm="a b", x=1)", "a b"},
    {"realm", R"(realm="unterminated)", "unterminated"},
    {"realm", "realm=", ""},
    // a trailing ";" is dropped, then the blanks around the value
    {"realm", "realm=mail;", "mail"},
    {"realm", R"(realm=" x ;")", "x"},
    // a plain substring search: a longer name ending in the name matches
    {"nonce", R"(cnonce="c1", nonce="n1")", "c1"},
    {"nonce", R"(nonce="n1", cnonce="c1")", "n1"},
};

class ChallengeParam : public ::testing::TestWithParam<ParamCase> {};

TEST_P(ChallengeParam, ReadsValue) {
    const ParamCase& c = GetParam();
    EXPECT_EQ(GetChallengeParam(c.name, c.params), c.expected)
        << c.name << " in [" << c.params << "]";
}

INSTANTIATE_TEST_SUITE_P(Quirks, ChallengeParam, ::testing::ValuesIn(kParamCases));

struct AnswerCase {
    const char* label;
    const char* challenge;
    const char* user;
    const char* password;
    const char* uri;
    const char* methodWord;
    const char* nonceCount;
    const char* cnonce;
    const char* expected;
};

const AnswerCase kAnswerCases[] = {
    {"basic", R"(Basic realm="mail")", "alice", "secret pw", "/", "GET", "00000001", "",
     "Basic YWxpY2U6c2VjcmV0IHB3"},
    {"basic lower case, blanks around", " \tbasic realm=\"mail\"\r\n", "alice", "secret pw", "/",
     "GET", "00000001", "", "Basic YWxpY2U6c2VjcmV0IHB3"},
    {"basic without parameters", "Basic", "alice", "secret pw", "/", "GET", "00000001", "",
     "Basic YWxpY2U6c2VjcmV0IHB3"},
    {"basic empty password", "Basic", "alice", "", "/", "GET", "00000001", "", "Basic YWxpY2U6"},
    {"basic empty credentials", "Basic", "", "", "/", "GET", "00000001", "", "Basic Og=="},
    {"basic longer than 57 bytes", "Basic", "alice",
     "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", "/", "GET", "00000001", "",
     "Basic "
     "YWxpY2U6eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4"},
    // RFC 2617 section 3.5: the offered list "auth,auth-int" is answered with
    // "auth"; opaque goes back unchanged, after the other fields.
    {"rfc 2617 example",
     R"(Digest realm="testrealm@host.com", qop="auth,auth-int", nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093", opaque="5ccc069c403ebaf9f0171e9517f40e41")",
     "Mufasa", "Circle Of Life", "/dir/index.html", "GET", "00000001", "0a4f113b",
     R"(Digest username="Mufasa", realm="testrealm@host.com", qop="auth", algorithm="MD5", uri="/dir/index.html", nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093", nc=00000001, cnonce="0a4f113b", response="6629fae49393a05397450978507c4ef1", opaque="5ccc069c403ebaf9f0171e9517f40e41")"},
    {"digest qop auth nc 1", R"(Digest realm="mail", nonce="abc123", qop="auth")", "alice",
     "secret pw", "/folders/", "PROPFIND", "00000001", kCnonce.c_str(),
     R"(Digest username="alice", realm="mail", qop="auth", algorithm="MD5", uri="/folders/", nonce="abc123", nc=00000001, cnonce="0123456789abcdef0123456789abcdef", response="6cd14db64af71d60cb74dbfdfba739c1")"},
    {"digest qop auth nc 2", R"(DIGEST realm="mail",nonce="abc123",qop="auth")", "alice",
     "secret pw", "/folders/", "PROPFIND", "00000002", kCnonce.c_str(),
     R"(Digest username="alice", realm="mail", qop="auth", algorithm="MD5", uri="/folders/", nonce="abc123", nc=00000002, cnonce="0123456789abcdef0123456789abcdef", response="06fdb274b79a461d58ba239e6f0a1e6b")"},
    {"digest without qop", R"(Digest realm="mail", nonce="abc123")", "alice", "secret pw",
     "/msg/1.eml", "GET", "00000001", kCnonce.c_str(),
     R"(Digest username="alice", realm="mail", qop="", algorithm="MD5", uri="/msg/1.eml", nonce="abc123", nc=00000001, cnonce="0123456789abcdef0123456789abcdef", response="c18660ec57ae01f6b35787aeba4b1feb")"},
    // the count in hexadecimal goes into the digest as written
    {"digest nc ten", R"(Digest realm="mail", nonce="abc123", qop="auth")", "alice", "secret pw",
     "/folders/", "PROPFIND", "0000000a", kCnonce.c_str(),
     R"(Digest username="alice", realm="mail", qop="auth", algorithm="MD5", uri="/folders/", nonce="abc123", nc=0000000a, cnonce="0123456789abcdef0123456789abcdef", response="0e2c9f33225eea6dd43c5b5e912f1714")"},
    // Apache's order (opaque between unquoted values, stale before qop);
    // an empty opaque is returned empty
    {"digest opaque as apache sends it",
     R"(Digest realm="mail", nonce="abc123", algorithm=MD5, opaque="0000000000000001", domain="/mail/", stale=true, qop="auth")",
     "alice", "secret pw", "/folders/", "PROPFIND", "00000010", kCnonce.c_str(),
     R"(Digest username="alice", realm="mail", qop="auth", algorithm="MD5", uri="/folders/", nonce="abc123", nc=00000010, cnonce="0123456789abcdef0123456789abcdef", response="4cea60f6894153c4170680579159f414", opaque="0000000000000001")"},
    {"digest empty opaque", R"(Digest realm="mail", opaque="", nonce="abc123", qop="auth")",
     "alice", "secret pw", "/folders/", "PROPFIND", "00000001", kCnonce.c_str(),
     R"(Digest username="alice", realm="mail", qop="auth", algorithm="MD5", uri="/folders/", nonce="abc123", nc=00000001, cnonce="0123456789abcdef0123456789abcdef", response="6cd14db64af71d60cb74dbfdfba739c1", opaque="")"},
    // a single value, or a list without "auth", is used as read
    {"digest qop auth-int as read", R"(Digest realm="mail", nonce="n1", qop="auth-int")", "alice",
     "secret pw", "/inbox/m.eml", "MOVE", "00000003", kCnonce.c_str(),
     R"(Digest username="alice", realm="mail", qop="auth-int", algorithm="MD5", uri="/inbox/m.eml", nonce="n1", nc=00000003, cnonce="0123456789abcdef0123456789abcdef", response="c586237e6e7d42f872b5e9b682618b91")"},
};

class Answer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(Answer, IsBuiltExactly) {
    const AnswerCase& c = GetParam();
    EXPECT_EQ(BuildAuthorization(c.challenge, c.user, c.password, c.uri, c.methodWord, c.nonceCount,
                                 c.cnonce),
              c.expected);
}

INSTANTIATE_TEST_SUITE_P(Schemes, Answer, ::testing::ValuesIn(kAnswerCases), [](const auto& info) {
    std::string name;
    for (const char* p = info.param.label; *p; ++p) name += std::isalnum(uint8_t(*p)) ? *p : '_';
    return name;
});

TEST(Answer, UnknownSchemeRaisesWithItsName) {
    const struct {
        const char* challenge;
        const char* message;
    } cases[] = {
        {"NTLM", "Unknown Authentication Method: NTLM"},
        {"Negotiate abc==", "Unknown Authentication Method: Negotiate"},
        {"  Bearer realm=\"x\"", "Unknown Authentication Method: Bearer"},
        {" \r\n", "Unknown Authentication Method: "},
    };
    for (const auto& c : cases) {
        try {
            BuildAuthorization(c.challenge, "alice", "secret pw", "/", "GET", "00000001");
            ADD_FAILURE() << "no error for " << c.challenge;
        } catch (const EZError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(Answer, NonceCountIsEightLowerCaseHexDigits) {
    const struct {
        int32_t count;
        const char* text;
    } cases[] = {
        {1, "00000001"},  {9, "00000009"},   {10, "0000000a"},         {15, "0000000f"},
        {16, "00000010"}, {255, "000000ff"}, {0x12345678, "12345678"}, {-1, "ffffffff"},
    };
    for (const auto& c : cases) EXPECT_EQ(NonceCountText(c.count), c.text) << c.count;
}

bool IsLowerHex32(const std::string& s) {
    return s.size() == 32 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Without a given cnonce a fresh one goes into the answer and into the digest:
// the response checks out against the cnonce the answer names.
TEST(Answer, FreshCnonceIsUnpredictable) {
    const std::string a = MakeCnonce(), b = MakeCnonce();
    EXPECT_TRUE(IsLowerHex32(a)) << a;
    EXPECT_TRUE(IsLowerHex32(b)) << b;
    EXPECT_NE(a, b);  // same second, different random bytes

    const std::string answer =
        BuildAuthorization(R"(Digest realm="mail", nonce="abc123", qop="auth")", "alice",
                           "secret pw", "/folders/", "PROPFIND", "00000001");
    const std::string cnonce = GetChallengeParam("cnonce", answer);
    EXPECT_TRUE(IsLowerHex32(cnonce)) << answer;
    EXPECT_EQ(answer,
              BuildAuthorization(R"(Digest realm="mail", nonce="abc123", qop="auth")", "alice",
                                 "secret pw", "/folders/", "PROPFIND", "00000001", cnonce));
}

}  // namespace
