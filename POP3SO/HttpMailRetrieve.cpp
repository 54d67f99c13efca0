// RETR and TOP: a GET of the message's href whose data goes to the POP3
// client piece by piece as it arrives, in the form RFC 1939 wants (CR LF line
// ends, dot-stuffed); the session closes the reply with the terminator line.
#include "POP3SO/HttpMailSession.h"
#include "POP3SO/HttpMailText.h"

using namespace httpmail;

void THttpMailSession::BeginRetrieve(const std::string& href) {
    Relay.StartMessage();
    StartFetch(href);
    Owner.ShowStatus(kStatusReceiving);
}

// A plain GET whose lines are counted here: the early end at the first empty
// line would hand back the header block plus whatever the network happened
// to deliver with it, instead of the body lines that TOP asks for.
void THttpMailSession::BeginTop(const std::string& href, int32_t lineCount) {
    Relay.StartTop(lineCount);
    StartFetch(href);
}

void THttpMailSession::StartFetch(const std::string& href) {
    HttpOperation = THttpOperation::Retrieve;
    StartHttpRequest(kMethodGet, href, std::string(), "the message");
}

void THttpMailSession::RetrieveData(THTTPClient* sender, std::string& piece) {
    if (Relay.Done()) return;
    // An error page is not the message: a final status other than 2xx
    // relays nothing, and the fetch ends at once with the connection's close.
    if (!IsSuccessStatus(sender->StatusCode)) {
        sender->StopExchange();
        return;
    }
    // Data already in the form the client wants (CR LF lines, no line that
    // starts with ".") goes on as it came, uncopied.
    std::string out;
    if (Relay.PassesUnchanged(piece)) {
        out.swap(piece);
    } else {
        Relay.Relay(piece, out);
    }
    // A client slow to take the data holds the fetch: nothing more is read
    // from the web server until it has caught up.
    if (!out.empty() && !Owner.SendMessageData(out)) sender->PauseReading();
    // TOP has its lines: the rest of the message is not relayed. A small
    // rest is read out and dropped behind the reply, so the connection
    // carries the next request (over https that spares a handshake per
    // TOP); a large one costs the connection instead. The completion this
    // reports runs RetrieveFinished before CompleteEarly returns.
    if (Relay.Done() && HttpOperation == THttpOperation::Retrieve) sender->CompleteEarly();
}

void THttpMailSession::RetrieveFinished() {
    HttpOperation = THttpOperation::None;
    if (!IsSuccessStatus(HttpClient->StatusCode)) {
        // The client sees the RETR fail; the message stays on the service.
        Owner.LogFailure("message fetch answered " + std::to_string(HttpClient->StatusCode) +
                         "; connection closed");
        Owner.FetchFailed();
        return;
    }
    Owner.FetchDone();
}

void THttpMailSession::ResumeMessageData() {
    HttpClient->ResumeReading();
}
