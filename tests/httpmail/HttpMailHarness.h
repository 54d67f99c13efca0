// Test harness for the HTTPMail side of POP3 sessions, over loopback only:
//  - THttpPeer, a scripted HTTP server on a thread of its own that records
//    the exact bytes of every request and answers each with the next canned
//    reply (in pieces when asked, or by dropping the connection);
//  - TSampleService, the sample HTTPMail service (tools/sample_mailbox) run
//    as a separate process on an ephemeral port;
//  - TBridge, a real TPOP3SO on a worker thread with its own loop, the POP3
//    client end polled from the test thread, and a main window on the test
//    thread that records the session's status texts. Every wait is bounded
//    and services the messages the worker sends to the main window.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Option/Settings.h"
#include "POP3SO/POP3SO.h"
#include "platform/platform.h"
#include "tests/common/Watchdog.h"

namespace mailtest {

constexpr uint32_t kWaitMs = 8000;

// One canned answer of the scripted peer.
struct TPeerReply {
    std::vector<std::string> Pieces;  // sent in order, with a pause between them
    bool CloseAfter = false;          // orderly close once sent
    bool Drop = false;                // reset the connection once the pieces are sent
    int PauseMs = 40;
};

// "HTTP/1.1 <status> <text>" with Content-Length and the given extra header
// lines (each ending in CR LF), then body.
std::string HttpResponse(int status, const std::string& body, const std::string& extra = "");
// A reply of body cut at the given places (offsets into the whole response).
TPeerReply PiecesOf(const std::string& response, const std::vector<size_t>& cuts);

// Canned HTTPMail answers (207 multistatus bodies in a whole response).
std::string GatewayAnswer(const std::string& folderRoot);
// (special, href) per folder.
std::string FolderAnswer(const std::vector<std::pair<std::string, std::string>>& folders);
struct TListed {
    std::string Href;
    std::string Size;  // empty: no getcontentlength element
    std::string Read;  // empty: no read element
};
std::string InboxAnswer(const std::vector<TListed>& messages);
// A multistatus body of the given response elements.
std::string Multistatus(const std::string& responses);

class THttpPeer {
  public:
    THttpPeer();
    ~THttpPeer();
    THttpPeer(const THttpPeer&) = delete;
    THttpPeer& operator=(const THttpPeer&) = delete;

    uint16_t Port() const { return Port_; }
    std::string Url(const std::string& path) const;
    void Add(TPeerReply reply);
    void Add(const std::string& whole) { Add(TPeerReply{{whole}, false, false, 0}); }
    // The three answers of a log-in: folder root Url("/f/"), inbox
    // Url("/f/inbox/"), deleted items Url("/f/trash/"), and the messages
    // Url("/f/inbox/m1") ... with the given sizes, unread.
    void AddLogin(const std::vector<int>& sizes);
    // The requests taken so far, each head and body as received.
    std::vector<std::string> Requests() const;
    // Waits until n requests have come.
    bool WaitRequests(size_t n, uint32_t timeoutMs = kWaitMs) const;

  private:
    struct TConnection {
        plat::SocketHandle Socket = plat::kInvalidSocket;
        std::string In;
    };
    void Run();
    void Serve(TConnection& c);
    bool SendAll(plat::SocketHandle s, const std::string& text);

    plat::SocketHandle Listener = plat::kInvalidSocket;
    uint16_t Port_ = 0;
    mutable std::mutex Mutex;
    mutable std::condition_variable Changed;
    std::deque<TPeerReply> Replies;
    std::vector<std::string> Requests_;
    std::atomic<bool> Stopping{false};
    std::thread Thread;
};

// The sample HTTPMail service over a mailbox folder made for the test.
class TSampleService {
  public:
    // Messages: file name (in inbox/) and raw bytes. Extra: more options
    // for server.py (e.g. "--refuse-move").
    TSampleService(const std::vector<std::pair<std::string, std::string>>& messages,
                   const std::vector<std::string>& extra = {});
    ~TSampleService();
    bool Started() const { return Port != 0; }
    std::string GatewayUrl() const;
    std::filesystem::path Mailbox() const { return Dir / "mailbox"; }
    // The lines of the request log ("METHOD TARGET STATUS ...").
    std::vector<std::string> LogLines() const;

    std::filesystem::path Dir;
    uint16_t Port = 0;
};

// Settings for a test: the gateway, and the rest at their defaults.
void UseSettings(const std::string& gateway, bool checkUnreadOnly = false, bool useProxy = false,
                 const std::string& proxyServer = "", int32_t proxyPort = 0);

// A real session and its client.
class TBridge {
  public:
    // With timeoutSeconds > 0 the worker drives the session's time-out check
    // every 100 ms, as the service's worker does every 300 s.
    explicit TBridge(int32_t timeoutSeconds = 0);
    ~TBridge();
    bool IsOpen() const { return Thread != nullptr; }

    bool Send(const std::string& text);
    // Reads until the received text ends with `end` (or holds it, for
    // contains), the peer closes or the time passes; returns what came.
    std::string ReadUntil(const std::string& end, uint32_t timeoutMs = kWaitMs);
    std::string ReadLine() { return ReadUntil("\r\n"); }
    // Reads until the peer closes; false when it did not close in time.
    bool ReadUntilClosed(std::string& rest, uint32_t timeoutMs = kWaitMs);
    // Greeting, USER and PASS; true when the maildrop is ready.
    bool LogIn(const std::string& user, const std::string& password);
    void CloseClient();
    // Waits until the session has finished and freed itself.
    bool WaitEnded(uint32_t timeoutMs = kWaitMs);
    // The status texts the main window got, in order.
    std::vector<std::string> StatusTexts() const;
    // The failure texts (message 1228) the main window got, in order.
    std::vector<std::string> FailureTexts() const;

    std::atomic<int> FinishReason{-1};
    std::atomic<bool> Destroyed{false};

  private:
    void Pump();
    plat::SocketHandle Client = plat::kInvalidSocket;
    plat::Window Main = 0;
    std::vector<std::string> Statuses;  // test thread only
    std::vector<std::string> Failures;  // test thread only
    std::atomic<plat::Window> Control{0};
    plat::Thread* Thread = nullptr;
    std::string Pending;  // received but not yet handed out
};

using testutil::TWatchdog;

}  // namespace mailtest
