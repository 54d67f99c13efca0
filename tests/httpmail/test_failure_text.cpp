// The texts of a failed log-in: only the wrong password's reply speaks of the
// password, and the help page on failures carries the words of every cause.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "POP3SO/LoginFailureText.h"

namespace {

// Walks the log-in failure causes by number, from 0 up to kLastCause, turns each into a sample
// fault and checks the Reply and Words that LoginFailureText builds from it. The same walk feeds
// the rule on password wording, the pairwise comparison and the help page check, so a cause
// numbered above kLastCause would be skipped by all three without a failing test. Exact texts are
// pinned separately, for four hand-written faults.
constexpr TLoginFailure kLastCause = TLoginFailure::ProxyDenied;

std::vector<TLoginFailure> AllCauses() {
    std::vector<TLoginFailure> all;
    // Counting through the enumerators with a cast relies on their values running from 0 without
    // gaps.
    for (int i = 0; i <= static_cast<int>(kLastCause); ++i)
        all.push_back(static_cast<TLoginFailure>(i));
    return all;
}

std::string HelpFile(const char* name) {
    std::string path = HELP_DIR;
    path += '/';
    path += name;
    return path;
}

TLoginFault Sample(TLoginFailure why) {
    // Step, status and host are the same for each cause, so two samples' texts can differ by cause
    // alone.
    return TLoginFault(why, "log-in", 503, "mail.example");
}

TEST(LoginFailureText, OnlyTheWrongPasswordSpeaksOfThePassword) {
    for (TLoginFailure why : AllCauses()) {
        const TLoginFailureText text = LoginFailureText(Sample(why), "bob");
        SCOPED_TRACE(text.Reply);
        // "log in" with a space counts as speaking of the password; the hyphenated "log-in" that
        // Sample passes as the step does not match.
        const bool aboutPassword = text.Reply.find("password") != std::string::npos ||
                                   text.Reply.find("log in") != std::string::npos;
        EXPECT_EQ(aboutPassword, why == TLoginFailure::BadCredentials);
        EXPECT_EQ(text.Words.find("密码错误") != std::string::npos,
                  why == TLoginFailure::BadCredentials);
        EXPECT_FALSE(text.Words.empty());
    }
}

TEST(LoginFailureText, EachCauseHasTextsOfItsOwn) {
    const std::vector<TLoginFailure> all = AllCauses();
    for (size_t i = 0; i < all.size(); ++i) {
        for (size_t j = i + 1; j < all.size(); ++j) {
            // Only Words have to differ; two causes may share a Reply.
            EXPECT_NE(LoginFailureText(Sample(all[i]), "bob").Words,
                      LoginFailureText(Sample(all[j]), "bob").Words)
                << i << " " << j;
        }
    }
}

TEST(LoginFailureText, FillsTheHostTheStatusAndTheStep) {
    const struct {
        TLoginFault Fault;
        const char* Reply;
        const char* Words;
    } cases[] = {
        {TLoginFault(TLoginFailure::HostNotFound, "log-in", 0, "nohost.invalid"),
         "Mail server connection failed: host not found",
         "找不到主机 nohost.invalid: 检查服务器地址的拼写和网络"},
        {TLoginFault(TLoginFailure::ServerError, "folder list", 500),
         "Mail server error at the folder list (HTTP 500)",
         "邮件服务器出错 (HTTP 500): 稍后再试; 一直如此时检查 HTTPMail 服务器地址"},
        {TLoginFault(TLoginFailure::ProxyDenied, "log-in", 502, "proxy.lan"),
         "Proxy server refused the connection (HTTP 502)",
         "代理服务器拒绝连接 (HTTP 502): 检查代理服务器设置"},
        {TLoginFault(TLoginFailure::BadCredentials),
         "User log in failed (maybe user bob not exists or password incorrect)",
         "用户名或密码错误"},
    };
    for (const auto& c : cases) {
        const TLoginFailureText text = LoginFailureText(c.Fault, "bob");
        EXPECT_EQ(text.Reply, c.Reply);
        EXPECT_EQ(text.Words, c.Words);
    }
}

// The page says what the row says: the advice after the cause (the part
// after the last ": "), and the reply's fixed beginning.
TEST(LoginFailureText, TheHelpPageExplainsEveryCause) {
    std::ifstream file(HelpFile("05_Failures.htm"), std::ios::binary);
    ASSERT_TRUE(file.is_open());
    std::stringstream page;
    page << file.rdbuf();
    for (TLoginFailure why : AllCauses()) {
        const TLoginFailureText text = LoginFailureText(Sample(why), "bob");
        // "代理服务器拒绝连接 (HTTP 502): 检查代理服务器设置" is cut to "检查代理服务器设置", so the page need not carry the
        // varying status or host. Words without ": " are searched for whole.
        const size_t colon = text.Words.rfind(": ");
        const std::string advice =
            colon == std::string::npos ? text.Words : text.Words.substr(colon + 2);
        EXPECT_NE(page.str().find(advice), std::string::npos) << text.Words;
        // Drops the bracketed part: "Proxy server refused the connection (HTTP 502)" is looked up
        // without its status. A reply with no " (" stays whole.
        const std::string reply = text.Reply.substr(0, text.Reply.find(" ("));
        EXPECT_NE(page.str().find("-ERR " + reply.substr(0, reply.find(" (maybe"))),
                  std::string::npos)
            << text.Reply;
    }
    // The open is not asserted here: a missing index leaves links empty, and both searches below
    // then fail.
    std::ifstream index(HelpFile("index.htm"), std::ios::binary);
    std::stringstream links;
    links << index.rdbuf();
    EXPECT_NE(links.str().find("href=\"05_Failures.htm\""), std::string::npos);
    EXPECT_NE(links.str().find("href=\"04_Https.htm\""), std::string::npos);
}

}  // namespace
