// The UPDATE step of RFC 1939: at QUIT every message marked deleted is moved
// into the deleted-items folder, one MOVE at a time, in list order; then the
// session signs off. Once QUIT has started it the commit runs to its end even
// when the client goes away meanwhile.
#include "POP3SO/HttpMailText.h"
#include "POP3SO/POP3SO.h"

using namespace httpmail;

void TPOP3SO::CommitDeletions() {
    if (Drop.IsEmpty()) {
        SignOff();
        return;
    }
    HttpOperation = THttpOperation::CommitDelete;
    CommitRunning = true;
    CommitRefused = false;
    // The entry of the MOVE in flight has left the list already.
    RunCommitLoop();
}

void TPOP3SO::RunCommitLoop() {
    // Called again on each MOVE's completion: that MOVE's answer comes first.
    if (HttpClient->MethodIndex == kMethodMove &&
        HttpClient->LastReport == THttpReport::Completed &&
        !IsSuccessStatus(HttpClient->StatusCode)) {
        CommitRefused = true;
    }
    while (!Drop.IsEmpty()) {
        if (!Drop.IsDeleted(0)) {
            Drop.RemoveFirst();
            continue;
        }
        const std::string href = Drop.Href(0);
        const std::string headerLine = MoveHeaderLine(DeletedItemsHref, href);
        Drop.RemoveFirst();
        if (!StartHttpRequest(kMethodMove, href, headerLine)) return;
        SendStatusText(kStatusDeleting);
        return;
    }
    EndCommit();
}

void TPOP3SO::EndCommit() {
    HttpOperation = THttpOperation::None;
    CommitRunning = false;
    if (HeldFinishReason != kReasonNone || Handle == plat::kInvalidSocket) {
        // Nobody is left to hear the reply.
        AbandonConnection();
        return;
    }
    if (CommitRefused) {
        // RFC 1939's wording for an UPDATE that could not remove everything.
        ClosePending = true;
        SendErr("some deleted messages not removed");
        return;
    }
    SignOff();
}

void TPOP3SO::Finish(uint8_t reason) {
    if (CommitRunning && reason != kReasonTimeout && !Finished) {
        // Held: the client's side is closed now, the report waits for the end
        // of the commit.
        if (HeldFinishReason == kReasonNone) HeldFinishReason = reason;
        if (Handle != plat::kInvalidSocket) CloseSocket();
        return;
    }
    TZSocket::Finish(reason);
}
