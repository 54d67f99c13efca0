// The session's hand-offs to its HTTPMail side: the log-in after PASS, the
// fetch for RETR and TOP, and the commit of deletions at QUIT. They run
// through the session's HttpClient, which the HTTPMail side creates; until
// that side is built into this file the hand-offs only log that they were
// asked for, so a command that needs the service stays unanswered (the
// session still ends by QUIT in AUTHORIZATION, the client's close or the
// time-out).
#include "POP3SO/POP3SO.h"

namespace {

void LogMissingHandOff(TPOP3SO& session, const char* operation) {
    WriteLog(3, ThreadPrefix() + session.GetName() + ": no HTTPMail side for " + operation);
}

}  // namespace

void TPOP3SO::BeginLogin() {
    LogMissingHandOff(*this, "BeginLogin");
}

void TPOP3SO::BeginRetrieve(int) {
    LogMissingHandOff(*this, "BeginRetrieve");
}

void TPOP3SO::BeginTop(int) {
    LogMissingHandOff(*this, "BeginTop");
}

void TPOP3SO::CommitDeletions() {
    LogMissingHandOff(*this, "CommitDeletions");
}
