// The HTTP client's response reader: heads, interim heads, bodies by length,
// chunked or up to the close, fed in pieces as the network would. The first
// byte picks the method, the second the piece size. The chunk decoder is also
// checked on its own: the whole input at once and byte by byte must decode
// alike.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ZSocket/ZSocket.h"
#include "httpCli/ChunkDecoder.h"
#include "httpCli/HttpCli.h"

namespace {

class TFuzzClient : public THTTPClient {
  public:
    // An exchange under way, reading; it answers nothing by itself (no
    // redirect followed, no challenge answered), so nothing is sent.
    void Begin(uint8_t method) {
        MethodIndex = method;
        FollowRedirects = false;
        BeginExchange();
        Auth.AuthRetries = THttpAuth::kMaxAuthRetries;
        Phase = THttpPhase::Reading;
        ReceiveMode = 1;
    }
    bool Reading() const { return ExchangeActive_ && Phase == THttpPhase::Reading; }
    void Feed(const std::string& piece) {
        ReceiveBuffer += piece;
        ProcessReceived();
    }
};

void CheckChunkDecoder(const std::string& input) {
    TChunkDecoder whole;
    std::string wholeBody;
    size_t consumed = 0;
    const TChunkDecoder::TStatus wholeStatus = whole.Feed(input, wholeBody, consumed);
    if (consumed > input.size()) __builtin_trap();

    TChunkDecoder bytes;
    std::string bytesBody;
    std::string pending;
    for (char c : input) {
        pending += c;
        size_t taken = 0;
        bytes.Feed(pending, bytesBody, taken);
        if (taken > pending.size()) __builtin_trap();
        pending.erase(0, taken);
        if (bytes.Status() != TChunkDecoder::TStatus::NeedMore) break;
    }
    if (bytes.Status() != wholeStatus) __builtin_trap();
    if (wholeStatus == TChunkDecoder::TStatus::Finished && bytesBody != wholeBody) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t method = data[0] % kMethodCount;
    const size_t step = data[1] == 0 ? size : data[1];
    const std::string input(reinterpret_cast<const char*>(data) + 2, size - 2);
    CheckChunkDecoder(input);

    TFuzzClient client;
    size_t relayed = 0;
    int completions = 0;
    client.OnData = [&](THTTPClient*, const std::string& piece) { relayed += piece.size(); };
    client.OnFinish = [&](TZSocket*, uint8_t reason) {
        if (reason == kReasonCompleted) ++completions;
    };
    client.Begin(method);
    for (size_t at = 0; at < input.size() && client.Reading(); at += step) {
        try {
            client.Feed(input.substr(at, step));
        } catch (const EZError&) {
            // A redirect the client was told not to follow.
            break;
        }
    }
    // One exchange completes at most once, and never relays more than it
    // was given.
    if (completions > 1 || relayed > input.size()) __builtin_trap();
    return 0;
}
