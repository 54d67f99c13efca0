// The POP3 side of the hand-offs: what the session sends and how it ends for
// each completion its mail side can report, with the mail side scripted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/pop3/Pop3Harness.h"

namespace {

using pop3test::TCommitOutcome;
using pop3test::TFetchOutcome;
using pop3test::TLoginOutcome;
using pop3test::TLoginScript;
using pop3test::TPop3Pair;
using pop3test::TStep;
using pop3test::TWatchdog;

const TStep kUser = {"USER bob\r\n", "+OK Password need for bob\r\n"};
const TStep kPass = {"PASS pw\r\n", "+OK maildrop ready\r\n"};

struct THandOffCase {
    const char* Name;
    TLoginScript Script;
    std::vector<TStep> Steps;  // after the greeting
    int FinishReason;          // the connection closes by itself
};

TLoginScript Rejected(TLoginFailure why) {
    TLoginScript script;
    script.Outcome = TLoginOutcome::Reject;
    script.Failure = why;
    return script;
}

TLoginScript Fetching(TFetchOutcome outcome, std::vector<std::string> pieces) {
    TLoginScript script;
    script.Messages = {{"/f/inbox/m1", 100}};
    script.Fetch = outcome;
    script.FetchPieces = std::move(pieces);
    return script;
}

TLoginScript Committing(TCommitOutcome outcome) {
    TLoginScript script;
    script.Messages = {{"/f/inbox/m1", 100}};
    script.Commit = outcome;
    return script;
}

std::vector<THandOffCase> Cases() {
    const std::string retr = "+OK 100 octets\r\n";
    return {
        {"BadCredentials",
         Rejected(TLoginFailure::BadCredentials),
         {kUser,
          {"PASS x\r\n",
           "-ERR User log in failed (maybe user bob not exists or password incorrect)\r\n"}},
         kReasonCompleted},
        {"ProxyRefused",
         Rejected(TLoginFailure::ProxyRefused),
         {kUser, {"PASS x\r\n", "-ERR Proxy authentication failed\r\n"}},
         kReasonCompleted},
        {"NoInbox",
         Rejected(TLoginFailure::NoInbox),
         {kUser, {"PASS x\r\n", "-ERR Mail server answered without an inbox\r\n"}},
         kReasonCompleted},
        {"ServiceUnreachable",
         Rejected(TLoginFailure::ServiceUnreachable),
         {kUser, {"PASS x\r\n", "-ERR Mail server connection failed\r\n"}},
         kReasonCompleted},
        // The terminator depends on how the data ends, judged over all the
        // pieces together.
        {"DataEndsWithLineEnd",
         Fetching(TFetchOutcome::Deliver, {"Subject: a\r\n\r\nbody\r\n"}),
         {kUser,
          kPass,
          {"RETR 1\r\n", retr + "Subject: a\r\n\r\nbody\r\n.\r\n"},
          {"QUIT\r\n", "+OK POP3 server signing off\r\n"}},
         kReasonCompleted},
        {"DataWithoutLineEnd",
         Fetching(TFetchOutcome::Deliver, {"Subject: a\r\n\r\nbody"}),
         {kUser,
          kPass,
          {"RETR 1\r\n", retr + "Subject: a\r\n\r\nbody\r\n.\r\n"},
          {"QUIT\r\n", "+OK POP3 server signing off\r\n"}},
         kReasonCompleted},
        {"DataAlreadyTerminated",
         Fetching(TFetchOutcome::Deliver, {"body\r\n.", "\r", "\n"}),
         {kUser,
          kPass,
          {"RETR 1\r\n", retr + "body\r\n.\r\n"},
          {"TOP 1\r\n", "+OK\r\nbody\r\n.\r\n"},
          {"QUIT\r\n", "+OK POP3 server signing off\r\n"}},
         kReasonCompleted},
        {"EmptyData",
         Fetching(TFetchOutcome::Deliver, {}),
         {kUser,
          kPass,
          {"RETR 1\r\n", retr + ".\r\n"},
          {"QUIT\r\n", "+OK POP3 server signing off\r\n"}},
         kReasonCompleted},
        // A fetch that breaks off leaves the client with part of a message:
        // the connection closes at once, without a terminator.
        {"FetchBroken",
         Fetching(TFetchOutcome::Break, {"Subject: a\r\n"}),
         {kUser, kPass, {"RETR 1\r\n", retr + "Subject: a\r\n"}},
         kReasonNetworkError},
        {"CommitRefused",
         Committing(TCommitOutcome::SomeRefused),
         {kUser,
          kPass,
          {"DELE 1\r\n", "+OK message 1 deleted\r\n"},
          {"QUIT\r\n", "-ERR some deleted messages not removed\r\n"}},
         kReasonCompleted},
        {"CommitBroken",
         Committing(TCommitOutcome::Break),
         {kUser, kPass, {"DELE 1\r\n", "+OK message 1 deleted\r\n"}, {"QUIT\r\n", ""}},
         kReasonNetworkError},
    };
}

class Pop3HandOffTest : public testing::TestWithParam<THandOffCase> {};

TEST_P(Pop3HandOffTest, AnswersEachCompletion) {
    TWatchdog watchdog;
    const THandOffCase& c = GetParam();
    TPop3Pair pair(c.Script);
    ASSERT_TRUE(pair.IsOpen());
    pair.ExpectGreeting();
    pair.Run(c.Steps);
    pair.ExpectClosedWith(c.FinishReason);
}

INSTANTIATE_TEST_SUITE_P(Completions, Pop3HandOffTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<THandOffCase>& info) {
                             return std::string(info.param.Name);
                         });

}  // namespace
