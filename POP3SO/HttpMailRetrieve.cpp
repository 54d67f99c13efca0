// RETR and TOP: a GET of the message's href whose data goes to the POP3
// client piece by piece as it arrives, in the form RFC 1939 wants (CR LF line
// ends, dot-stuffed), closed by the terminator line.
#include "POP3SO/HttpMailText.h"
#include "POP3SO/POP3SO.h"

using namespace httpmail;

namespace {

// RetrTail keeps this much of the data sent, enough for the end test.
constexpr size_t kTailOctets = 4;
// While more than this waits to go to a slow POP3 client, nothing more is
// read from the web server; reading resumes once it is down to the second.
constexpr size_t kRelayPendingLimit = 1 << 20;
constexpr size_t kRelayResumeBytes = 256 << 10;

}  // namespace

void TPOP3SO::BeginRetrieve(int index) {
    StartFetch(index, false);
    SendStatusText(kStatusReceiving);
}

// A plain GET whose lines are counted here: the early end at the first empty
// line would hand back the header block plus whatever the network happened
// to deliver with it, instead of the body lines that TOP asks for.
void TPOP3SO::BeginTop(int index) {
    StartFetch(index, true);
}

void TPOP3SO::StartFetch(int index, bool top) {
    // The data follows the reply line, so it starts at a line start: an
    // empty message is closed by "." CR LF alone, whatever came before.
    RetrTail = "\r\n";
    if (top) {
        Relay.StartTop(TopLineCount);
    } else {
        Relay.StartMessage();
    }
    HttpOperation = THttpOperation::Retrieve;
    StartHttpRequest(kMethodGet, Drop.Href(index), std::string());
}

void TPOP3SO::HttpData(THTTPClient* sender, std::string& piece) {
    if (Finished || HttpOperation != THttpOperation::Retrieve || Relay.Done()) return;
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
    if (!out.empty()) {
        if (out.size() >= kTailOctets) {
            RetrTail.assign(out, out.size() - kTailOctets, kTailOctets);
        } else {
            RetrTail += out;
            if (RetrTail.size() > kTailOctets) RetrTail.erase(0, RetrTail.size() - kTailOctets);
        }
        // A long message is activity, not an idle client.
        Touch();
        SendText(std::move(out));
        if (PendingSendBytes() > kRelayPendingLimit) sender->PauseReading();
    }
    // TOP has its lines: the rest of the message is not read. The completion
    // this reports runs RetrieveFinished before StopExchange returns.
    if (Relay.Done() && HttpOperation == THttpOperation::Retrieve) sender->StopExchange();
}

void TPOP3SO::RetrieveFinished() {
    HttpOperation = THttpOperation::None;
    if (!IsSuccessStatus(HttpClient->StatusCode)) {
        // The client sees the RETR fail; the message stays on the service.
        WriteLog(3, ThreadPrefix() + GetName() + ": message fetch answered " +
                        std::to_string(HttpClient->StatusCode) + "; connection closed");
        AbandonConnection();
        return;
    }
    const std::string terminator = TerminatorFor(RetrTail);
    if (!terminator.empty()) SendText(terminator);
}

void TPOP3SO::RelayDrained() {
    if (HttpClient && HttpClient->ReadingPaused() && PendingSendBytes() <= kRelayResumeBytes)
        HttpClient->ResumeReading();
}
