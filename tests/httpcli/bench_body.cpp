// Prints how long the HTTP client takes to take in bodies of growing size in
// the 1023-byte pieces a readable event yields: by length, chunked, and up to
// the close while kMethodGetUntilBlankLine (printed as "method11") searches
// every piece for CR LF CR LF (the body holds none, so the search runs to the
// end). The time per megabyte should stay flat as the size grows (linear
// cost). Not a test: it prints.
#include <chrono>
#include <cstdio>
#include <string>

#include "httpCli/HttpCli.h"

namespace {

// Drives the client's response path directly, without a socket.
class TFeedClient : public THTTPClient {
  public:
    void Begin(uint8_t method) {
        MethodIndex = method;
        BeginExchange();
        Phase = THttpPhase::Reading;
        ReceiveMode = 1;
        ReceiveBuffer.clear();
    }
    void Feed(const char* data, size_t length) {
        ReceiveBuffer.append(data, length);
        ProcessReceived();
    }
};

constexpr size_t kPieceBytes = 1023;

double Run(const char* mode, size_t bodyBytes) {
    TFeedClient client;
    bool completed = false;
    size_t delivered = 0;
    client.OnFinish = [&](TZSocket*, uint8_t reason) { completed = reason == kReasonCompleted; };
    client.OnData = [&](THTTPClient*, const std::string& piece) { delivered += piece.size(); };
    const std::string mode_ = mode;
    std::string head;
    std::string stream;
    if (mode_ == "length") {
        client.Begin(kMethodGet);
        head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bodyBytes) + "\r\n\r\n";
    } else if (mode_ == "chunked") {
        client.Begin(kMethodGet);
        head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    } else {
        client.Begin(kMethodGetUntilBlankLine);
        head = "HTTP/1.1 200 OK\r\n\r\n";
    }
    const std::string line(62, 'x');
    if (mode_ == "chunked") {
        const std::string chunk = "1000\r\n" + std::string(4096, 'y') + "\r\n";
        while (stream.size() < bodyBytes) stream += chunk;
        stream += "0\r\n\r\n";
    } else {
        while (stream.size() < bodyBytes) stream += line + "\r\n";
        stream.resize(bodyBytes);
    }
    stream = head + stream;
    const auto start = std::chrono::steady_clock::now();
    for (size_t at = 0; at < stream.size() && !completed; at += kPieceBytes) {
        client.Feed(stream.data() + at, std::min(kPieceBytes, stream.size() - at));
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-8s %6zu MB  %7.3f s  %7.1f ms/MB  body %zu  delivered %zu  completed %d\n", mode,
                bodyBytes >> 20, seconds, seconds * 1000 / static_cast<double>(bodyBytes >> 20),
                client.Body.Size(), delivered, completed ? 1 : 0);
    return seconds;
}

}  // namespace

int main() {
    for (const char* mode : {"length", "chunked", "method11"}) {
        for (size_t mb : {10, 50, 100}) Run(mode, mb << 20);
    }
    return 0;
}
