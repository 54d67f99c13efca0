// The authorization step and the retry step as the HTTP client drives them:
// a scripted series of requests and responses, with the exact lines expected.
// Digest responses: python3 -c "from hashlib import md5; h=lambda s: md5(s.encode()).hexdigest();
//   ha1=h('alice:mail:secret pw'); ha2=h('PROPFIND:/folders/');
//   print(h(ha1+':abc123:00000001:0123456789abcdef0123456789abcdef:auth:'+ha2))"
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HttpMisc/HttpAuth.h"
#include "ZSocket/ZSocket.h"

namespace {

const char kDigestChallenge[] = R"(Digest realm="mail", nonce="abc123", qop="auth")";
const char kBasicChallenge[] = R"(Basic realm="mail")";
const char kBasicLine[] = "Authorization: Basic YWxpY2U6c2VjcmV0IHB3";

std::string DigestLine(const char* nc, const char* response) {
    return std::string(
               R"(Authorization: Digest username="alice", realm="mail", qop="auth", algorithm="MD5", uri="/folders/", nonce="abc123", nc=)") +
           nc + R"(, cnonce="0123456789abcdef0123456789abcdef", response=")" + response + "\"";
}

THttpAuth MakeAuth() {
    THttpAuth auth;
    auth.SetUserName("alice");
    auth.SetPassword("secret pw");
    auth.CnonceSource = [] { return std::string("0123456789abcdef0123456789abcdef"); };
    return auth;
}

// One request and its response as the client runs them: the authorization
// step while the head is built, the retry step when the response is in.
struct Exchange {
    explicit Exchange(THttpAuth& a) : auth(a) {}
    THttpAuth& auth;
    std::vector<std::string> sentLines;  // the Authorization line of every request sent

    // Sends a request and answers it with the given responses in turn, as the
    // client does: each retry re-sends the request. Returns the final status.
    int Run(const std::string& host, const std::vector<std::pair<int, std::string>>& responses) {
        for (size_t i = 0; i < responses.size(); ++i) {
            sentLines.push_back(auth.AuthorizationStep(host, "/folders/", "PROPFIND"));
            const auto& [status, challenge] = responses[i];
            if (!auth.RetryStep(status, challenge, "/folders/", "PROPFIND")) {
                auth.AuthRetries = 0;  // the client completes the response normally
                return status;
            }
        }
        ADD_FAILURE() << "a retry asked for more responses than scripted";
        return -1;
    }
};

TEST(AuthSteps, NoLineBeforeAnyChallenge) {
    THttpAuth auth = MakeAuth();
    EXPECT_EQ(auth.AuthorizationStep("mail.example", "/folders/", "PROPFIND"), "");
    EXPECT_EQ(auth.LastHost, "mail.example");
    EXPECT_EQ(auth.NonceCount, 0);
}

TEST(AuthSteps, DigestRetryThenPreemptiveAnswerCountsUp) {
    THttpAuth auth = MakeAuth();
    Exchange ex(auth);
    EXPECT_EQ(ex.Run("mail.example", {{401, kDigestChallenge}, {207, ""}}), 207);
    EXPECT_EQ(ex.Run("mail.example", {{207, ""}}), 207);
    ASSERT_EQ(ex.sentLines.size(), 3u);
    EXPECT_EQ(ex.sentLines[0], "");
    EXPECT_EQ(ex.sentLines[1], DigestLine("00000001", "6cd14db64af71d60cb74dbfdfba739c1"));
    EXPECT_EQ(ex.sentLines[2], DigestLine("00000002", "06fdb274b79a461d58ba239e6f0a1e6b"));
    EXPECT_EQ(auth.NonceCount, 2);
    EXPECT_EQ(auth.PendingAuthorization, "");
    EXPECT_EQ(auth.SavedChallenge, kDigestChallenge);
}

std::string DigestLineFor(const char* nonce, const char* nc, const char* response) {
    std::string line = DigestLine(nc, response);
    line.replace(line.find("nonce=\"abc123\""), 14, std::string("nonce=\"") + nonce + "\"");
    return line;
}

// A server that renews its nonce (stale=true after the nonce's lifetime)
// expects the count of the new nonce to start at 1; the same nonce sent
// again keeps counting.
TEST(AuthSteps, NewNonceStartsTheCountAgain) {
    THttpAuth auth = MakeAuth();
    Exchange ex(auth);
    const std::string renewed = R"(Digest realm="mail", nonce="n2", stale=true, qop="auth")";
    EXPECT_EQ(ex.Run("mail.example", {{401, kDigestChallenge}, {207, ""}}), 207);
    EXPECT_EQ(ex.Run("mail.example", {{401, renewed}, {207, ""}}), 207);
    EXPECT_EQ(ex.Run("mail.example", {{207, ""}}), 207);
    EXPECT_EQ(ex.Run("mail.example", {{401, kDigestChallenge}, {207, ""}}), 207);
    ASSERT_EQ(ex.sentLines.size(), 7u);
    EXPECT_EQ(ex.sentLines[1], DigestLine("00000001", "6cd14db64af71d60cb74dbfdfba739c1"));
    EXPECT_EQ(ex.sentLines[2], DigestLine("00000002", "06fdb274b79a461d58ba239e6f0a1e6b"));
    EXPECT_EQ(ex.sentLines[3], DigestLineFor("n2", "00000001", "ac950af93865f244306d238bdec14ddb"));
    EXPECT_EQ(ex.sentLines[4], DigestLineFor("n2", "00000002", "3990fd46db6acf629aea790151485e21"));
    // back to the first nonce: a nonce other than the one counted
    EXPECT_EQ(ex.sentLines[6], DigestLine("00000001", "6cd14db64af71d60cb74dbfdfba739c1"));
    EXPECT_EQ(auth.CountedNonce, "abc123");
}

TEST(AuthSteps, CountPastSixteenIsHexadecimal) {
    THttpAuth auth = MakeAuth();
    Exchange ex(auth);
    ex.Run("mail.example", {{401, kDigestChallenge}, {207, ""}});
    for (int request = 0; request < 15; ++request) ex.Run("mail.example", {{207, ""}});
    ASSERT_EQ(ex.sentLines.size(), 17u);
    EXPECT_EQ(ex.sentLines[10], DigestLine("0000000a", "0e2c9f33225eea6dd43c5b5e912f1714"));
    EXPECT_EQ(ex.sentLines[16], DigestLine("00000010", "4cea60f6894153c4170680579159f414"));
}

TEST(AuthSteps, BasicRetry) {
    THttpAuth auth = MakeAuth();
    Exchange ex(auth);
    EXPECT_EQ(ex.Run("mail.example", {{401, kBasicChallenge}, {200, ""}}), 200);
    EXPECT_EQ(ex.Run("mail.example", {{200, ""}}), 200);
    EXPECT_EQ(ex.sentLines, (std::vector<std::string>{"", kBasicLine, kBasicLine}));
    EXPECT_EQ(auth.NonceCount, 2);  // raised for Basic too
}

TEST(AuthSteps, FourRetriesThenTheFifthChallengeCompletes) {
    THttpAuth auth = MakeAuth();
    Exchange ex(auth);
    const std::pair<int, std::string> challenge{401, kBasicChallenge};
    EXPECT_EQ(ex.Run("mail.example", {challenge, challenge, challenge, challenge, challenge}), 401);
    EXPECT_EQ(ex.sentLines,
              (std::vector<std::string>{"", kBasicLine, kBasicLine, kBasicLine, kBasicLine}));
    EXPECT_EQ(auth.NonceCount, 4);
    EXPECT_EQ(auth.PendingAuthorization, "");
    // The next exchange may retry again, since the client reset the count.
    EXPECT_TRUE(auth.RetryStep(401, kBasicChallenge, "/folders/", "PROPFIND"));
}

TEST(AuthSteps, WhichResponsesAreRetried) {
    const struct {
        int status;
        const char* challenge;
        bool retried;
    } cases[] = {
        {401, kBasicChallenge, true},
        {407, kBasicChallenge, true},
        {401, "", false},
        {407, "", false},  // a proxy challenging only with Proxy-Authenticate
        {403, kBasicChallenge, false},
        {200, kBasicChallenge, false},
    };
    for (const auto& c : cases) {
        THttpAuth auth = MakeAuth();
        EXPECT_EQ(auth.RetryStep(c.status, c.challenge, "/folders/", "PROPFIND"), c.retried)
            << c.status << " [" << c.challenge << "]";
        EXPECT_EQ(auth.AuthRetries, c.retried ? 1 : 0);
        EXPECT_EQ(auth.PendingAuthorization.empty(), !c.retried);
    }
}

TEST(AuthSteps, AnotherHostForgetsTheChallenge) {
    const struct {
        const char* label;
        const char* otherHost;
    } cases[] = {
        {"other name", "other.example"}, {"no host", ""}, {"case differs", "Mail.example"}};
    for (const auto& c : cases) {
        THttpAuth auth = MakeAuth();
        Exchange ex(auth);
        ex.Run("mail.example", {{401, kBasicChallenge}, {200, ""}});
        ex.Run(c.otherHost, {{200, ""}});
        EXPECT_EQ(auth.SavedChallenge, "") << c.label;
        ex.Run("mail.example", {{200, ""}});
        EXPECT_EQ(ex.sentLines, (std::vector<std::string>{"", kBasicLine, "", ""})) << c.label;
    }
}

TEST(AuthSteps, NewCredentialsForgetTheChallengeButNotTheCount) {
    for (bool viaPassword : {true, false}) {
        THttpAuth auth = MakeAuth();
        Exchange ex(auth);
        ex.Run("mail.example", {{401, kDigestChallenge}, {207, ""}});
        if (viaPassword)
            auth.SetPassword("secret pw");
        else
            auth.SetUserName("alice");
        EXPECT_EQ(auth.LastHost, "");
        ex.Run("mail.example", {{401, kDigestChallenge}, {207, ""}});
        ASSERT_EQ(ex.sentLines.size(), 4u);
        EXPECT_EQ(ex.sentLines[2], "") << "after new credentials";
        EXPECT_EQ(ex.sentLines[3], DigestLine("00000002", "06fdb274b79a461d58ba239e6f0a1e6b"));
    }
}

TEST(AuthSteps, PendingAnswerIsSentOnceWhateverTheHost) {
    THttpAuth auth = MakeAuth();
    ASSERT_TRUE(auth.RetryStep(401, kBasicChallenge, "/folders/", "PROPFIND"));
    EXPECT_EQ(auth.AuthorizationStep("", "/folders/", "PROPFIND"), kBasicLine);
    EXPECT_EQ(auth.PendingAuthorization, "");
    EXPECT_EQ(auth.NonceCount, 1);
}

TEST(AuthSteps, UnknownSchemeRaisesOnEveryLaterRequestToTheHost) {
    THttpAuth auth = MakeAuth();
    EXPECT_EQ(auth.AuthorizationStep("mail.example", "/folders/", "PROPFIND"), "");
    const char* expected = "Unknown Authentication Method: NTLM";
    try {
        auth.RetryStep(401, "NTLM", "/folders/", "PROPFIND");
        ADD_FAILURE() << "retry step did not raise";
    } catch (const EZError& e) {
        EXPECT_STREQ(e.what(), expected);
    }
    for (int request = 0; request < 3; ++request) {
        try {
            auth.AuthorizationStep("mail.example", "/folders/", "PROPFIND");
            ADD_FAILURE() << "request " << request << " did not raise";
        } catch (const EZError& e) {
            EXPECT_STREQ(e.what(), expected);
        }
    }
    auth.SetPassword("secret pw");
    EXPECT_EQ(auth.AuthorizationStep("mail.example", "/folders/", "PROPFIND"), "");
}

// The password goes only to the host the log-in started at: a Basic
// challenge from another host is not answered, and no remembered Basic
// challenge is answered there; Digest answers any host that challenges.
TEST(AuthSteps, BasicOnlyToTheHostTheLogInStartedAt) {
    const struct {
        const char* Label;
        const char* Challenge;
        const char* OtherHost;
        bool Answered;
    } cases[] = {
        {"basic, other name", kBasicChallenge, "evil.example", false},
        {"basic, no host", kBasicChallenge, "", false},
        {"basic, lower-case scheme", R"(basic realm="x")", "evil.example", false},
        {"basic, same host in other case", kBasicChallenge, "MAIL.example", true},
        {"digest, other name", kDigestChallenge, "evil.example", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        THttpAuth auth = MakeAuth();
        Exchange ex(auth);
        // The log-in starts at mail.example and is answered there.
        EXPECT_EQ(ex.Run("mail.example", {{401, kBasicChallenge}, {207, ""}}), 207);
        EXPECT_EQ(auth.CredentialHost, "mail.example");
        const int status = ex.Run(c.OtherHost, {{401, c.Challenge}, {207, ""}});
        EXPECT_EQ(status, c.Answered ? 207 : 401);
        ASSERT_EQ(ex.sentLines.size(), c.Answered ? 4u : 3u);
        EXPECT_EQ(ex.sentLines[2], "");
        if (c.Answered) {
            EXPECT_FALSE(ex.sentLines[3].empty());
            EXPECT_EQ(auth.RefusedBasicHost, "");
        } else {
            EXPECT_EQ(auth.RefusedBasicHost, *c.OtherHost ? c.OtherHost : "(no host)");
            EXPECT_EQ(auth.PendingAuthorization, "");
            EXPECT_EQ(auth.AuthRetries, 0);
        }
    }
    // A remembered Basic challenge is not answered at another host either,
    // should that host become the last one without a challenge of its own.
    THttpAuth auth = MakeAuth();
    Exchange ex(auth);
    ex.Run("mail.example", {{401, kBasicChallenge}, {207, ""}});
    auth.LastHost = "evil.example";
    EXPECT_EQ(auth.AuthorizationStep("evil.example", "/folders/", "PROPFIND"), "");
    // New credentials: the next request's host is where the log-in starts.
    auth.SetPassword("secret pw");
    ex.Run("other.example", {{401, kBasicChallenge}, {207, ""}});
    EXPECT_EQ(auth.CredentialHost, "other.example");
    EXPECT_EQ(ex.sentLines.back(), kBasicLine);
}

// Several challenges: the strongest is answered and remembered alone, so
// the answers given at once afterwards use it and count its nonce.
TEST(AuthSteps, StrongestChallengeIsRememberedAlone) {
    const std::string md5 = R"(Digest realm="mail", nonce="abc123", algorithm=MD5, qop="auth")";
    const std::string sha256 =
        R"(Digest realm="mail", nonce="xyz", algorithm=SHA-256, qop="auth", opaque="o1")";
    THttpAuth auth = MakeAuth();
    Exchange ex(auth);
    EXPECT_EQ(ex.Run("mail.example", {{401, md5 + ", " + sha256}, {207, ""}}), 207);
    EXPECT_EQ(auth.SavedChallenge, sha256);
    EXPECT_EQ(auth.CountedNonce, "xyz");
    EXPECT_EQ(ex.Run("mail.example", {{207, ""}}), 207);
    ASSERT_EQ(ex.sentLines.size(), 3u);
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_NE(ex.sentLines[i].find(R"(algorithm="SHA-256")"), std::string::npos)
            << ex.sentLines[i];
        EXPECT_NE(ex.sentLines[i].find(R"(nonce="xyz")"), std::string::npos);
        EXPECT_NE(ex.sentLines[i].find(R"(opaque="o1")"), std::string::npos);
    }
    EXPECT_NE(ex.sentLines[1].find("nc=00000001"), std::string::npos);
    EXPECT_NE(ex.sentLines[2].find("nc=00000002"), std::string::npos);
}

// A Digest challenge in an algorithm not known here is not answered with a
// guess: no retry, nothing remembered, and the algorithm named for the
// owner until the next response.
TEST(AuthSteps, UnsupportedAlgorithmIsNotAnswered) {
    THttpAuth auth = MakeAuth();
    Exchange ex(auth);
    const std::string unknown =
        R"(Digest realm="mail", nonce="n1", algorithm=SHA-1024, qop="auth")";
    EXPECT_EQ(ex.Run("mail.example", {{401, unknown}}), 401);
    EXPECT_EQ(auth.UnsupportedAlgorithm, "SHA-1024");
    EXPECT_EQ(auth.AuthRetries, 0);
    EXPECT_EQ(auth.PendingAuthorization, "");
    EXPECT_EQ(auth.SavedChallenge, "");
    EXPECT_EQ(auth.NonceCount, 0);
    EXPECT_EQ(ex.sentLines, std::vector<std::string>{""});
    // The next request goes without an answer; a known challenge is taken
    // again and the note is gone.
    EXPECT_EQ(ex.Run("mail.example", {{401, kDigestChallenge}, {207, ""}}), 207);
    EXPECT_EQ(auth.UnsupportedAlgorithm, "");
    ASSERT_EQ(ex.sentLines.size(), 3u);
    EXPECT_EQ(ex.sentLines[1], "");
    EXPECT_EQ(ex.sentLines[2], DigestLine("00000001", "6cd14db64af71d60cb74dbfdfba739c1"));
}

}  // namespace
