// After a log-in that went over https, the mail side sends nothing to a
// plain http URL: not a message's GET (RETR, TOP), not a MOVE. The session
// runs on the test thread with a recording owner; the http URLs lead to a
// scripted peer on loopback, which must see no connection. The same calls
// after a plain log-in do reach it.
#include <gtest/gtest.h>

#include "POP3SO/HttpMailSession.h"
#include "tests/common/HttpPeer.h"
#include "tests/common/Wait.h"
#include "tests/httpmail/HttpMailHarness.h"

namespace {

using testutil::PumpUntil;
using testutil::Serving;
using testutil::Settle;

class TRecordingOwner : public TMailCompletions {
  public:
    void LoginSucceeded(Maildrop) override { ++LoginEnds; }
    void LoginFailed(const TLoginFault&) override { ++LoginEnds; }
    bool SendMessageData(std::string& data) override {
        Data += data;
        return true;
    }
    void FetchDone() override { ++FetchesDone; }
    void FetchFailed() override { ++FetchesFailed; }
    void CommitDone(bool) override { ++CommitsDone; }
    void CommitFailed() override { ++CommitsFailed; }
    void ShowStatus(const std::string&) override {}
    void NoteActivity() override {}
    bool HasEnded() const override { return false; }
    void LogFailure(const std::string& text) override { Logged.push_back(text); }

    bool Logs(const std::string& text) const {
        for (const std::string& line : Logged)
            if (line == text) return true;
        return false;
    }

    int LoginEnds = 0;
    int FetchesDone = 0;
    int FetchesFailed = 0;
    int CommitsDone = 0;
    int CommitsFailed = 0;
    std::string Data;
    std::vector<std::string> Logged;
};

// A loopback port nobody listens on: the log-in's first request fails at
// once, after the session has seen which scheme it used.
uint16_t ClosedPort() {
    testutil::THttpPeer gone;
    return gone.Port();
}

// The session's state after a log-in over scheme that broke off.
void LogInOver(const char* scheme, THttpMailSession& session, TRecordingOwner& owner) {
    mailtest::UseSettings(std::string(scheme) + "://127.0.0.1:" + std::to_string(ClosedPort()) +
                          "/svcs/hotmail/httpmail.asp");
    session.BeginLogin("alice", "secret");
    ASSERT_TRUE(PumpUntil([&] { return owner.LoginEnds == 1; }));
}

enum class TJob { Retrieve, Top, Move };

struct TDowngradeCase {
    const char* Name;
    TJob Job;
    const char* Scheme;  // of the message's URL
    const char* What;    // as the log names it
};

const TDowngradeCase kCases[] = {
    {"RETR", TJob::Retrieve, "http", "the message"},
    {"RETR upper case", TJob::Retrieve, "HTTP", "the message"},
    {"TOP", TJob::Top, "hTtP", "the message"},
    {"MOVE", TJob::Move, "http", "the MOVE of"},
    {"MOVE upper case", TJob::Move, "Http", "the MOVE of"},
};

class Downgrade : public testing::TestWithParam<TDowngradeCase> {
  protected:
    void Start(THttpMailSession& session, const std::string& href, Maildrop& drop) {
        switch (GetParam().Job) {
            case TJob::Retrieve:
                session.BeginRetrieve(href);
                break;
            case TJob::Top:
                session.BeginTop(href, 0);
                break;
            case TJob::Move:
                drop.AddMessage(href, 10);
                drop.MarkDeleted(0);
                session.CommitDeletions(drop);
                break;
        }
    }
    mailtest::TWatchdog Watchdog;
    testutil::THttpPeer Peer;
};

}  // namespace

TEST_P(Downgrade, NothingGoesToPlainHttpAfterAnHttpsLogIn) {
    const TDowngradeCase& c = GetParam();
    TRecordingOwner owner;
    THttpMailSession session(owner);
    LogInOver("https", session, owner);
    const std::string href =
        std::string(c.Scheme) + "://127.0.0.1:" + std::to_string(Peer.Port()) + "/f/inbox/m1";
    Maildrop drop;
    Start(session, href, drop);
    // Refused before anything was sent: the job fails at once.
    if (c.Job == TJob::Move) {
        EXPECT_EQ(owner.CommitsFailed, 1);
        EXPECT_EQ(owner.CommitsDone, 0);
    } else {
        EXPECT_EQ(owner.FetchesFailed, 1);
        EXPECT_EQ(owner.FetchesDone, 0);
    }
    Settle(Serving({&Peer}), 20);
    EXPECT_EQ(Peer.Accepted(), 0);
    EXPECT_TRUE(Peer.Requests().empty());
    EXPECT_TRUE(owner.Logs(std::string("Refused plain http for ") + c.What + " " + href +
                           ": the credentials of this session go over https only"));
    for (const std::string& line : owner.Logged) EXPECT_EQ(line.find("secret"), std::string::npos);
}

// The control: after a plain log-in the same request does go out.
TEST_P(Downgrade, APlainLogInFetchesAndMovesOverHttp) {
    const TDowngradeCase& c = GetParam();
    TRecordingOwner owner;
    THttpMailSession session(owner);
    LogInOver("http", session, owner);
    Peer.Add(mailtest::HttpResponse(c.Job == TJob::Move ? 201 : 200, "Subject: x\r\n\r\nbody\r\n"));
    const std::string href =
        std::string(c.Scheme) + "://127.0.0.1:" + std::to_string(Peer.Port()) + "/f/inbox/m1";
    Maildrop drop;
    Start(session, href, drop);
    ASSERT_TRUE(PumpUntil([&] { return owner.FetchesDone + owner.CommitsDone == 1; }, 10000,
                          Serving({&Peer})));
    ASSERT_EQ(Peer.Requests().size(), 1u);
    EXPECT_EQ(
        Peer.Requests()[0].rfind(c.Job == TJob::Move ? "MOVE /f/inbox/m1 " : "GET /f/inbox/m1 ", 0),
        0u);
    EXPECT_EQ(owner.FetchesFailed + owner.CommitsFailed, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, Downgrade, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<TDowngradeCase>& info) {
                             std::string name;
                             for (const char* p = info.param.Name; *p; ++p)
                                 name += (*p == ' ') ? '_' : *p;
                             return name;
                         });
