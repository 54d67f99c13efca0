// The UPDATE step of RFC 1939: at QUIT every message marked deleted is moved
// into the deleted-items folder, one MOVE at a time, in list order, and the
// session hears how it went. Keeping the commit going when the client has
// gone away meanwhile is the session's part (TPOP3SO::Finish).
#include "POP3SO/HttpMailSession.h"
#include "POP3SO/HttpMailText.h"

using namespace httpmail;

void THttpMailSession::CommitDeletions(Maildrop& drop) {
    if (drop.IsEmpty()) {
        Owner.CommitDone(true);
        return;
    }
    HttpOperation = THttpOperation::CommitDelete;
    CommitDrop = &drop;
    CommitRefused = false;
    // The entry of the MOVE in flight has left the list already.
    RunCommitLoop();
}

void THttpMailSession::RunCommitLoop() {
    // Called again on each MOVE's completion: that MOVE's answer comes first.
    if (HttpClient->MethodIndex == kMethodMove &&
        HttpClient->LastReport == THttpReport::Completed &&
        !IsSuccessStatus(HttpClient->StatusCode)) {
        CommitRefused = true;
    }
    Maildrop& drop = *CommitDrop;
    while (!drop.IsEmpty()) {
        if (!drop.IsDeleted(0)) {
            drop.RemoveFirst();
            continue;
        }
        const std::string href = drop.Href(0);
        const std::string headerLine = MoveHeaderLine(DeletedItemsHref, href);
        // The destination is checked as the request is: the entry stays
        // unmoved when either would leave TLS.
        if (RefuseDowngrade(DeletedItemsHref, "the MOVE destination")) return;
        drop.RemoveFirst();
        if (!StartHttpRequest(kMethodMove, href, headerLine, "the MOVE of")) return;
        Owner.ShowStatus(kStatusDeleting);
        return;
    }
    EndCommit();
}

void THttpMailSession::EndCommit() {
    HttpOperation = THttpOperation::None;
    CommitDrop = nullptr;
    Owner.CommitDone(!CommitRefused);
}
