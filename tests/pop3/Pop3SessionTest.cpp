// POP3 sessions driven over real loopback sockets: scripts of what the client
// sends and the exact bytes it gets back, in both states, from the greeting
// to the close, with the HTTPMail side scripted.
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

// The reply constants carry their own CR LF, since the steps compare exact bytes. This one answers
// a known command that the state before log-in does not accept, so STAT gets it there while XYZ
// gets kUnsupported.
const std::string kWanted = "-ERR USER or PASS wanted\r\n";
const std::string kInvalidInTransaction = "-ERR Command invalid in transaction state\r\n";
// Given in both states for an unknown verb, for an empty line and for a bare TOP. "TOP " with a
// blank is taken as the command: in the transaction state it gets kNumberNeeded instead.
const std::string kUnsupported = "-ERR Unsupported Command\r\n";
const std::string kSignOff = "+OK POP3 server signing off\r\n";
// For a number that is in range but whose entry is marked deleted. After DELE 2 of three messages,
// LIST 2 gets this reply and LIST 4 gets kNoSuch.
const std::string kDeletedMsg = "-ERR Can not operate on a deleted msg\r\n";
// For a well-formed number outside the maildrop: 0, or one past the count of entries, deleted ones
// included.
const std::string kNoSuch = "-ERR no such message\r\n";
// For a command whose number is left out. A number that is present but malformed gets "Invalid
// parameter" with the text quoted back.
const std::string kNumberNeeded = "-ERR a message number needed\r\n";
const std::string kReady = "+OK maildrop ready\r\n";

// How the connection ends after the last step: the session closes it and
// completes, the client closes it, or the session breaks it off (reason 3).
enum class TEnding { QuitCloses, ClientCloses, BreaksOff };

// One scripted session and all that is expected of it. Script sets up the mail side, Steps are
// sent in order over one connection, and Ending picks the check on the close. The scenarios are
// built by aggregate initialization, so a change in the order of these fields must be carried into
// each initializer list. Name ends up in the test's name, so it must be unique and hold just
// letters, digits or underscores.
struct TScenario {
    const char* Name;
    TLoginScript Script;
    std::vector<TStep> Steps;
    TEnding Ending;
    std::vector<std::string> Calls;  // the hand-offs, in order
};

// Sizes 100, 200 and 300 make the totals tell which entries count: 600 for all, 400 once message 2
// is deleted. The last path segment, such as m1, is the unique-id that UIDL must show.
TLoginScript ThreeMessages() {
    TLoginScript script;
    script.Messages = {{"/f/inbox/m1", 100}, {"/f/inbox/m2", 200}, {"/f/inbox/m3", 300}};
    return script;
}

// A mail side that turns the log-in down for the given reason. It needs no messages, because such
// a session ends before the transaction state.
TLoginScript Rejected(TLoginFailure why) {
    TLoginScript script;
    script.Outcome = TLoginOutcome::Reject;
    script.Failure = why;
    return script;
}

// One message whose fetch ends with the given outcome after the given pieces. The listed size
// stays 100 whatever the pieces add up to, and an empty list stands for a message without data.
TLoginScript Fetching(TFetchOutcome outcome, std::vector<std::string> pieces) {
    TLoginScript script;
    script.Messages = {{"/f/inbox/m1", 100}};
    script.Fetch = outcome;
    script.FetchPieces = std::move(pieces);
    return script;
}

// One message, so that DELE 1 followed by QUIT hands exactly one path to the commit, which then
// ends with the given outcome.
TLoginScript Committing(TCommitOutcome outcome) {
    TLoginScript script;
    script.Messages = {{"/f/inbox/m1", 100}};
    script.Commit = outcome;
    return script;
}

// What the session sends and how it ends for each completion its mail side
// can report.
void AddCompletionScenarios(std::vector<TScenario>& all) {
    // The steps shared by the scripts below. The name bob matters beyond this step: it comes back
    // in the bad-credentials reply and in the recorded BeginLogin call.
    const TStep user = {"USER bob\r\n", "+OK Password need for bob\r\n"};
    const TStep pass = {"PASS pw\r\n", kReady};
    const TStep quit = {"QUIT\r\n", kSignOff};
    // The octet count is the size from the listing, not the length of what is fetched. "Subject:
    // a", an empty line and "body" with its line end come to 20 bytes, and the reply still says
    // 100.
    const std::string retr = "+OK 100 octets\r\n";
    // The hand-offs for one RETR between log-in and QUIT. Clients count messages from 1 and the
    // mail side from 0, so RETR 1 is recorded as BeginRetrieve 0. QUIT after a log-in hands over a
    // commit even when nothing is deleted, hence CommitDeletions without a path.
    const std::vector<std::string> fetched = {"BeginLogin bob|pw", "BeginRetrieve 0",
                                              "CommitDeletions"};
    // Each reason for a failed log-in paired with the full line the client must see. A new reason
    // needs a row here to have its wording checked.
    const struct {
        const char* Name;
        TLoginFailure Why;
        const char* Reply;
    } failures[] = {
        {"BadCredentials", TLoginFailure::BadCredentials,
         "-ERR User log in failed (maybe user bob not exists or password incorrect)\r\n"},
        {"ProxyRefused", TLoginFailure::ProxyRefused, "-ERR Proxy authentication failed\r\n"},
        {"NoInbox", TLoginFailure::NoInbox, "-ERR Mail server answered without an inbox\r\n"},
        {"ConnectionLost", TLoginFailure::ConnectionLost,
         "-ERR Mail server connection failed: connection lost\r\n"},
        {"ConnectionRefused", TLoginFailure::ConnectionRefused,
         "-ERR Mail server connection failed: connection refused\r\n"},
        {"CertUnknownIssuer", TLoginFailure::CertUnknownIssuer,
         "-ERR Mail server certificate not trusted: unknown CA\r\n"},
    };
    // No QUIT is sent in these scripts. The session itself closes after the error line and still
    // counts as completed, which is what QuitCloses checks. No commit is expected, as no log-in
    // succeeded.
    for (const auto& f : failures) {
        all.push_back({f.Name,
                       Rejected(f.Why),
                       {user, {"PASS x\r\n", f.Reply}},
                       TEnding::QuitCloses,
                       {"BeginLogin bob|x"}});
    }
    // The terminator depends on how the data ends, judged over all the
    // pieces together.
    all.push_back({"DataEndsWithLineEnd",
                   Fetching(TFetchOutcome::Deliver, {"Subject: a\r\n\r\nbody\r\n"}),
                   {user, pass, {"RETR 1\r\n", retr + "Subject: a\r\n\r\nbody\r\n.\r\n"}, quit},
                   TEnding::QuitCloses,
                   fetched});
    // The data stops after "body", so CR LF must be added before the dot line. The client gets the
    // same bytes as in the case above, where the data brought its own line end.
    all.push_back({"DataWithoutLineEnd",
                   Fetching(TFetchOutcome::Deliver, {"Subject: a\r\n\r\nbody"}),
                   {user, pass, {"RETR 1\r\n", retr + "Subject: a\r\n\r\nbody\r\n.\r\n"}, quit},
                   TEnding::QuitCloses,
                   fetched});
    // The pieces join to "body", CR LF, a dot and CR LF, so nothing may be appended. Looking at
    // the last piece alone, a single LF, could not show that the terminator is already there. TOP
    // then repeats the fetch to check that the second one is judged from a fresh start, and TOP
    // without a line count is accepted.
    all.push_back({"DataAlreadyTerminated",
                   Fetching(TFetchOutcome::Deliver, {"body\r\n.", "\r", "\n"}),
                   {user,
                    pass,
                    {"RETR 1\r\n", retr + "body\r\n.\r\n"},
                    {"TOP 1\r\n", "+OK\r\nbody\r\n.\r\n"},
                    quit},
                   TEnding::QuitCloses,
                   {"BeginLogin bob|pw", "BeginRetrieve 0", "BeginTop 0", "CommitDeletions"}});
    // An empty message is the terminator line alone (RFC 1939): its data
    // starts after the reply's CR LF, first fetch or not, however the
    // message before it ended.
    all.push_back({"EmptyData",
                   Fetching(TFetchOutcome::Deliver, {}),
                   {user, pass, {"RETR 1\r\n", retr + ".\r\n"}, quit},
                   TEnding::QuitCloses,
                   fetched});
    // Message 1 gets data of its own through index 0, while message 2 falls back to the empty
    // piece list. If the state left by "body" carried over, the reply for message 2 would have a
    // stray CR LF before its dot. RETR 2 and TOP 2 0 both check that.
    TLoginScript emptyAfterUnended = Fetching(TFetchOutcome::Deliver, {});
    emptyAfterUnended.Messages.push_back({"/f/inbox/m2", 0});
    emptyAfterUnended.MessagePieces[0] = {"Subject: a\r\n\r\nbody"};
    all.push_back({"EmptyAfterUnendedData",
                   emptyAfterUnended,
                   {user,
                    pass,
                    {"RETR 1\r\n", retr + "Subject: a\r\n\r\nbody\r\n.\r\n"},
                    {"RETR 2\r\n", "+OK 0 octets\r\n.\r\n"},
                    {"TOP 2 0\r\n", "+OK\r\n.\r\n"},
                    quit},
                   TEnding::QuitCloses,
                   {"BeginLogin bob|pw", "BeginRetrieve 0", "BeginRetrieve 1", "BeginTop 1",
                    "CommitDeletions"}});
    // A fetch that breaks off leaves the client with part of a message: the
    // connection closes at once, without a terminator.
    all.push_back({"FetchBroken",
                   Fetching(TFetchOutcome::Break, {"Subject: a\r\n"}),
                   {user, pass, {"RETR 1\r\n", retr + "Subject: a\r\n"}},
                   TEnding::BreaksOff,
                   {"BeginLogin bob|pw", "BeginRetrieve 0"}});
    // The commit is handed the path of the deleted message, not its number, so DELE 1 shows up as
    // /f/inbox/m1 in the expected calls.
    const TStep dele = {"DELE 1\r\n", "+OK message 1 deleted\r\n"};
    const std::vector<std::string> committed = {"BeginLogin bob|pw", "CommitDeletions /f/inbox/m1"};
    // A commit that fails in part changes the answer to QUIT from the sign-off to an error line,
    // yet the session still closes by itself and counts as completed.
    all.push_back({"CommitRefused",
                   Committing(TCommitOutcome::SomeRefused),
                   {user, pass, dele, {"QUIT\r\n", "-ERR some deleted messages not removed\r\n"}},
                   TEnding::QuitCloses,
                   committed});
    // A commit that breaks off must look the same to the client as one that was refused: same
    // line, same completed ending. This differs from a broken fetch, which ends the session with a
    // network error.
    all.push_back({"CommitBroken",
                   Committing(TCommitOutcome::Break),
                   {user, pass, dele, {"QUIT\r\n", "-ERR some deleted messages not removed\r\n"}},
                   TEnding::QuitCloses,
                   committed});
}

// Builds the whole list of scripts. Each one runs over a connection of its own, so deletions and
// log-ins do not carry from one scenario to the next, but they do carry from step to step within
// one.
std::vector<TScenario> Scenarios() {
    std::vector<TScenario> all;

    // Nothing here logs in, so no hand-off is expected, not even a commit for the QUIT at the end.
    // The USER lines fix the parsing: lower case is accepted, blanks around the name are dropped,
    // and "USERX dave" is taken as USER with the name dave.
    all.push_back({"AuthorizationState",
                   ThreeMessages(),
                   {
                       {"STAT\r\n", kWanted},
                       {"LIST\r\n", kWanted},
                       {"LIST 1\r\n", kWanted},
                       {"RETR 1\r\n", kWanted},
                       {"DELE 1\r\n", kWanted},
                       {"NOOP\r\n", kWanted},
                       {"RSET\r\n", kWanted},
                       {"TOP 1 1\r\n", kWanted},
                       {"UIDL\r\n", kWanted},
                       {"APOP bob 0123456789abcdef\r\n", kWanted},
                       {"XYZ\r\n", kUnsupported},
                       {"TOP\r\n", kUnsupported},
                       {"\r\n", kUnsupported},
                       {"AB\r\n", kUnsupported},
                       {"PASS early\r\n", "-ERR User name needed\r\n"},
                       {"USER\r\n", "-ERR User name needed\r\n"},
                       // An empty USER leaves no name behind.
                       {"PASS x\r\n", "-ERR User name needed\r\n"},
                       {"user bob\r\n", "+OK Password need for bob\r\n"},
                       {"USER  carol  \r\n", "+OK Password need for carol\r\n"},
                       {"USERX dave\r\n", "+OK Password need for dave\r\n"},
                       {"USER \r\n", "-ERR User name needed\r\n"},
                       {"QUIT\r\n", kSignOff},
                   },
                   TEnding::QuitCloses,
                   {}});

    // Every fetch delivers an empty message at once: the next command waits
    // for the fetch's terminator.
    TLoginScript delivering = ThreeMessages();
    // With no pieces set, each RETR or TOP yields its first line and then the dot line, whatever
    // size is listed.
    delivering.Fetch = TFetchOutcome::Deliver;
    // The steps build on each other, so moving one changes later replies. DELE 2 brings the total
    // from 600 to 400, RSET restores it, and the final commit names m1 and m3 but not m2. Numbers
    // may have up to eight digits: 00000003 is message 3, while 123456789 is invalid. A step with
    // an empty reply leaves a command unfinished, and its answer is expected in the next step.
    // Refused commands add nothing to the calls: the two BeginTop entries come from TOP 1 and TOP
    // 1 10.
    all.push_back(
        {"TransactionState",
         delivering,
         {
             {"USER bob\r\n", "+OK Password need for bob\r\n"},
             {"PASS secret\r\n", kReady},
             {"USER bob\r\n", kInvalidInTransaction},
             {"PASS secret\r\n", kInvalidInTransaction},
             {"APOP bob 0123\r\n", kInvalidInTransaction},
             {"XYZ\r\n", kUnsupported},
             {"\r\n", kUnsupported},
             {"STAT\r\n", "+OK 3 600\r\n"},
             {"LIST\r\n", "+OK 3 messages (600 octets)\r\n1 100\r\n2 200\r\n3 300\r\n.\r\n"},
             {"UIDL\r\n", "+OK\r\n1 m1\r\n2 m2\r\n3 m3\r\n.\r\n"},
             {"NOOP\r\n", "+OK\r\n"},
             {"LIST 2\r\n", "+OK 2 200\r\n"},
             {"UIDL 3\r\n", "+OK 3 m3\r\n"},
             {"DELE 2\r\n", "+OK message 2 deleted\r\n"},
             // Deleted entries keep their numbers; listings have gaps.
             {"STAT\r\n", "+OK 2 400\r\n"},
             {"LIST\r\n", "+OK 2 messages (400 octets)\r\n1 100\r\n3 300\r\n.\r\n"},
             {"UIDL\r\n", "+OK\r\n1 m1\r\n3 m3\r\n.\r\n"},
             {"list 3\r\n", "+OK 3 300\r\n"},
             // The four failures of a message number.
             {"LIST 2\r\n", kDeletedMsg},
             {"LIST 4\r\n", kNoSuch},
             {"LIST 0\r\n", kNoSuch},
             {"LIST 00000000\r\n", kNoSuch},
             {"LIST x1\r\n", "-ERR Invalid parameter: x1\r\n"},
             {"LIST 123456789\r\n", "-ERR Invalid parameter: 123456789\r\n"},
             {"LIST -1\r\n", "-ERR Invalid parameter: -1\r\n"},
             {"LIST 00000003\r\n", "+OK 3 300\r\n"},
             {"UIDL 2\r\n", kDeletedMsg},
             {"UIDL 9\r\n", kNoSuch},
             {"DELE 2\r\n", kDeletedMsg},
             {"RETR 2\r\n", kDeletedMsg},
             {"TOP 2 1\r\n", kDeletedMsg},
             {"RETR\r\n", kNumberNeeded},
             {"DELE\r\n", kNumberNeeded},
             {"TOP\r\n", kUnsupported},
             {"TOP \r\n", kNumberNeeded},
             {"TOP 1 x\r\n", "-ERR Invalid parameter: x\r\n"},
             {"TOP 1 123456789\r\n", "-ERR Invalid parameter: 123456789\r\n"},
             {"TOP x 1\r\n", "-ERR Invalid parameter: x\r\n"},
             {"TOP 1\r\n", "+OK\r\n.\r\n"},
             {"TOP 1 10\r\n", "+OK\r\n.\r\n"},
             {"RETR 3\r\n", "+OK 300 octets\r\n.\r\n"},
             {"retr  1 \r\n", "+OK 100 octets\r\n.\r\n"},
             // Commands in one piece are all answered, in order, each after
             // the whole reply to the one before.
             {"NOOP\r\nNOOP\r\n", "+OK\r\n+OK\r\n"},
             {"STAT\r\nLIST\r\nSTAT\r\n",
              "+OK 2 400\r\n+OK 2 messages (400 octets)\r\n1 100\r\n3 300\r\n.\r\n+OK 2 400\r\n"},
             // A command sent with the fetch in progress is answered after
             // the message's terminator.
             {"RETR 1\r\nNOOP\r\n", "+OK 100 octets\r\n.\r\n+OK\r\n"},
             // LF alone ends a line as CR LF does.
             {"NOOP\n", "+OK\r\n"},
             {"STAT\nNOOP\r\n", "+OK 2 400\r\n+OK\r\n"},
             // A command split across two sends, and across its CR LF.
             {"ST", ""},
             {"AT\r\n", "+OK 2 400\r\n"},
             {"NOOP\r", ""},
             {"\n", "+OK\r\n"},
             // An empty line is no command.
             {"NOOP\n\n", "+OK\r\n" + kUnsupported},
             // CR CR LF is one line end, whether or not the LF comes later.
             {"NOOP\r\r\n", "+OK\r\n"},
             {"NOOP\r\r", "+OK\r\n"},
             {"\nNOOP\r\n", "+OK\r\n"},
             {"RSET\r\n", "+OK maildrop has 3 messages (600 octets)\r\n"},
             {"LIST 2\r\n", "+OK 2 200\r\n"},
             {"DELE 1\r\n", "+OK message 1 deleted\r\n"},
             {"DELE 3\r\n", "+OK message 3 deleted\r\n"},
             {"QUIT\r\n", kSignOff},
         },
         TEnding::QuitCloses,
         {"BeginLogin bob|secret", "BeginTop 0", "BeginTop 0", "BeginRetrieve 2", "BeginRetrieve 0",
          "BeginRetrieve 0", "CommitDeletions /f/inbox/m1 /f/inbox/m3"}});

    // A default script accepts the log-in and has no messages. Number 1 is then already past the
    // end, so each command that takes a number gets kNoSuch, while the listings still send their
    // dot line.
    all.push_back({"EmptyMaildrop",
                   {},
                   {
                       {"USER bob\r\n", "+OK Password need for bob\r\n"},
                       {"PASS pw\r\n", kReady},
                       {"STAT\r\n", "+OK 0 0\r\n"},
                       {"LIST\r\n", "+OK 0 messages (0 octets)\r\n.\r\n"},
                       {"UIDL\r\n", "+OK\r\n.\r\n"},
                       {"LIST 1\r\n", kNoSuch},
                       {"RETR 1\r\n", kNoSuch},
                       {"DELE 1\r\n", kNoSuch},
                       {"TOP 1 0\r\n", kNoSuch},
                       {"UIDL 1\r\n", kNoSuch},
                       {"RSET\r\n", "+OK maildrop has 0 messages (0 octets)\r\n"},
                       {"QUIT\r\n", kSignOff},
                   },
                   TEnding::QuitCloses,
                   {"BeginLogin bob|pw", "CommitDeletions"}});

    // The second path has no slash, so all of it serves as the unique-id. Sizes 1 and 7 give the 8
    // octets reported after RSET.
    TLoginScript twoMessages;
    twoMessages.Messages = {{"/x/inbox/a", 1}, {"b", 7}};
    // With both entries deleted the totals fall to zero, but the numbering stays: 1 is a deleted
    // message and 3 does not exist. The client leaves without QUIT, so no commit is expected.
    all.push_back({"EveryMessageDeleted",
                   twoMessages,
                   {
                       {"USER bob\r\n", "+OK Password need for bob\r\n"},
                       {"PASS pw\r\n", kReady},
                       {"UIDL\r\n", "+OK\r\n1 a\r\n2 b\r\n.\r\n"},
                       {"DELE 1\r\n", "+OK message 1 deleted\r\n"},
                       {"DELE 2\r\n", "+OK message 2 deleted\r\n"},
                       {"STAT\r\n", "+OK 0 0\r\n"},
                       {"LIST\r\n", "+OK 0 messages (0 octets)\r\n.\r\n"},
                       {"UIDL\r\n", "+OK\r\n.\r\n"},
                       // EntryCount still bounds the numbers.
                       {"LIST 1\r\n", kDeletedMsg},
                       {"LIST 3\r\n", kNoSuch},
                       {"RSET\r\n", "+OK maildrop has 2 messages (8 octets)\r\n"},
                       {"STAT\r\n", "+OK 2 8\r\n"},
                   },
                   TEnding::ClientCloses,
                   {"BeginLogin bob|pw"}});

    // No failure reason is set, so this checks what the script's default reason produces: the same
    // line as BadCredentials.
    TLoginScript rejected;
    rejected.Outcome = TLoginOutcome::Reject;
    all.push_back({"LoginRejected",
                   rejected,
                   {
                       {"USER bob\r\n", "+OK Password need for bob\r\n"},
                       {"PASS wrong\r\n",
                        "-ERR User log in failed (maybe user bob not exists or password "
                        "incorrect)\r\n"},
                   },
                   TEnding::QuitCloses,
                   {"BeginLogin bob|wrong"}});

    // While the log-in is outstanding the next commands wait for its answer;
    // none is carried out meanwhile.
    TLoginScript deferred;
    deferred.Outcome = TLoginOutcome::Defer;
    // The empty replies stand for silence while the log-in is open. The single BeginLogin in the
    // calls shows that the second PASS was not handed to the mail side, and the client's close
    // ends the session with the log-in still unanswered.
    all.push_back({"LoginOutstanding",
                   deferred,
                   {
                       {"USER bob\r\n", "+OK Password need for bob\r\n"},
                       {"PASS pw\r\n", ""},
                       {"STAT\r\n", ""},
                       {"USER alice\r\n", ""},
                       {"PASS other\r\n", ""},
                       {"QUIT\r\n", ""},
                   },
                   TEnding::ClientCloses,
                   {"BeginLogin bob|pw"}});

    // A whole session sent in one piece, with LF alone or CR LF: every
    // command is answered in order, the log-in and the fetch included.
    TLoginScript oneMessage = Fetching(TFetchOutcome::Deliver, {"Subject: a\r\n\r\nbody\r\n"});
    // The line end is varied in what the client sends; the replies end in CR LF in both runs. All
    // five answers are expected as one run of bytes, so a reply out of order or a lost command
    // fails the step.
    for (const char* lineEnd : {"\r\n", "\n"}) {
        const std::string e = lineEnd;
        all.push_back(
            {e == "\n" ? "OnePieceLf" : "OnePieceCrLf",
             oneMessage,
             {{"USER bob" + e + "PASS pw" + e + "STAT" + e + "RETR 1" + e + "QUIT" + e,
               "+OK Password need for bob\r\n" + kReady +
                   "+OK 1 100\r\n+OK 100 octets\r\nSubject: a\r\n\r\nbody\r\n.\r\n" + kSignOff}},
             TEnding::QuitCloses,
             {"BeginLogin bob|pw", "BeginRetrieve 0", "CommitDeletions"}});
    }
    // The commands after QUIT are not taken: the session signs off.
    all.push_back({"NothingAfterQuit",
                   ThreeMessages(),
                   {{"QUIT\r\nNOOP\r\nUSER bob\r\n", kSignOff}},
                   TEnding::QuitCloses,
                   {}});

    // The password runs to the end of the line with its inner blank kept. The recorded call joins
    // name and password with a bar: "bob|two words".
    all.push_back({"PasswordWithBlanks",
                   ThreeMessages(),
                   {
                       {"USER bob\r\n", "+OK Password need for bob\r\n"},
                       {"PASS two words\r\n", kReady},
                       {"QUIT\r\n", kSignOff},
                   },
                   TEnding::QuitCloses,
                   {"BeginLogin bob|two words", "CommitDeletions"}});

    // A client that disconnects after DELE, without QUIT: nothing is
    // committed.
    all.push_back({"DisconnectAfterDele",
                   ThreeMessages(),
                   {
                       {"USER bob\r\n", "+OK Password need for bob\r\n"},
                       {"PASS pw\r\n", kReady},
                       {"DELE 1\r\n", "+OK message 1 deleted\r\n"},
                       {"DELE 3\r\n", "+OK message 3 deleted\r\n"},
                   },
                   TEnding::ClientCloses,
                   {"BeginLogin bob|pw"}});

    AddCompletionScenarios(all);
    return all;
}

class Pop3DialogueTest : public testing::TestWithParam<TScenario> {};

// Plays one scenario from greeting to close. The greeting is read before the first step, or its
// bytes would be taken for the first reply. The watchdog is declared before the pair and so is
// destroyed after it, which keeps it in place while the connection is torn down.
TEST_P(Pop3DialogueTest, AnswersEveryLineExactly) {
    TWatchdog watchdog;
    const TScenario& scenario = GetParam();
    TPop3Pair pair(scenario.Script);
    ASSERT_TRUE(pair.IsOpen());
    pair.ExpectGreeting();
    pair.Run(scenario.Steps);
    if (scenario.Ending == TEnding::QuitCloses) {
        // The close follows the last reply at once; the session completed.
        pair.ExpectClosedWith(kReasonCompleted);
    } else if (scenario.Ending == TEnding::BreaksOff) {
        // Here the session closes the connection, as after QUIT, but must report a network error
        // instead of completion.
        pair.ExpectClosedWith(kReasonNetworkError);
    } else {
        // The client closes this time. The session reports the same reason as when it breaks off,
        // so what tells the two endings apart is which side closes.
        pair.CloseClientExpect(kReasonNetworkError);
    }
    // Compared once the session has ended, so that a commit made on QUIT is included. The whole
    // list must match in order: an extra hand-off fails the test just as a missing one does.
    EXPECT_EQ(pair.Record->Calls(), scenario.Calls);
}

INSTANTIATE_TEST_SUITE_P(Scripts, Pop3DialogueTest, testing::ValuesIn(Scenarios()),
                         [](const testing::TestParamInfo<TScenario>& info) {
                             // Names each test after its scenario, so a failure shows
                             // EmptyMaildrop rather than an index. GoogleTest refuses duplicate
                             // names and characters other than letters, digits and underscores.
                             return std::string(info.param.Name);
                         });

}  // namespace
