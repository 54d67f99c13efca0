// Test harness for the HTTPMail side of POP3 sessions, over loopback only:
//  - THttpPeer, the kit's scripted HTTP server on a thread of its own, with
//    the canned answers of a log-in;
//  - TSampleService, the sample HTTPMail service (tools/sample_mailbox) run
//    as a separate process on an ephemeral port;
//  - TBridge, a real TPOP3SO on a worker thread with its own loop, the kit's
//    POP3 client polled from the test thread, and a main window on the test
//    thread that records the session's status texts. Every wait is bounded
//    and services the messages the worker sends to the main window.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Option/Settings.h"
#include "POP3SO/POP3SO.h"
#include "platform/platform.h"
#include "tests/common/HttpPeer.h"
#include "tests/common/LoopbackClient.h"
#include "tests/common/Watchdog.h"

namespace mailtest {

inline const uint32_t kWaitMs = testutil::Deadline(8000);

using testutil::HttpResponse;
using testutil::TEnd;
using testutil::TReply;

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

// The scripted peer on a thread of its own (the test thread polls the POP3
// client instead of pumping the peer).
class THttpPeer : public testutil::THttpPeer {
  public:
    THttpPeer() : testutil::THttpPeer(TDriver::OwnThread) {}
    // The three answers of a log-in: folder root Url("/f/"), inbox
    // Url("/f/inbox/"), deleted items Url("/f/trash/"), and the messages
    // Url("/f/inbox/m1") ... with the given sizes, unread.
    void AddLogin(const std::vector<int>& sizes);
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

// What a session held of the message data, noted after every piece that
// its mail side handed to it.
struct TRelayWatch {
    std::atomic<size_t> MaxPendingSend{0};  // output waiting for the POP3 client
    std::atomic<int> Pauses{0};             // pieces after which the fetch was held
    std::atomic<int> Pieces{0};
};

// A real session and its client.
class TBridge {
  public:
    // With timeoutSeconds > 0 the worker drives the session's time-out check
    // every 100 ms, as the service's worker does every 300 s.
    explicit TBridge(int32_t timeoutSeconds = 0);
    ~TBridge();
    bool IsOpen() const { return Thread != nullptr; }

    // Greeting, USER and PASS; true when the maildrop is ready.
    bool LogIn(const std::string& user, const std::string& password);
    // Waits until the session has finished and freed itself.
    bool WaitEnded(uint32_t timeoutMs = kWaitMs);
    // The status texts the main window got, in order.
    std::vector<std::string> StatusTexts() const;
    // The failure texts (message 1228) the main window got, in order.
    std::vector<std::string> FailureTexts() const;

    std::atomic<int> FinishReason{-1};
    std::atomic<bool> Destroyed{false};
    TRelayWatch Relay;
    // The POP3 client; its waits service the main window's messages.
    testutil::TLoopbackClient Client;

  private:
    plat::Window Main = 0;
    std::vector<std::string> Statuses;  // test thread only
    std::vector<std::string> Failures;  // test thread only
    std::atomic<plat::Window> Control{0};
    plat::Thread* Thread = nullptr;
};

using testutil::TWatchdog;

}  // namespace mailtest
