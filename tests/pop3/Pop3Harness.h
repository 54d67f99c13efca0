// Test harness for POP3 sessions over loopback: a session made on an
// accepted socket on a worker thread that runs a message loop, with scripted
// hand-offs standing in for the HTTPMail side, and the kit's loopback client
// driven from the test thread. Every wait is bounded.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "POP3SO/POP3SO.h"
#include "platform/platform.h"
#include "tests/common/LoopbackClient.h"
#include "tests/common/Watchdog.h"

namespace pop3test {

inline const uint32_t kWaitMs = testutil::Deadline(5000);

// What a session did, shared between its worker thread and the test thread.
class TSessionRecord {
  public:
    void AddCall(const std::string& call);
    std::vector<std::string> Calls() const;
    void NoteReceiveBuffer(size_t bytes);
    size_t MaxReceiveBuffer() const;

    std::atomic<int> FinishReason{-1};
    std::atomic<bool> Destroyed{false};
    std::atomic<plat::Window> ControlWindow{0};
    // Bytes of client input that have been through a whole DoRead.
    std::atomic<uint64_t> BytesTaken{0};
    // A read ended with a whole QUIT line left waiting while output was
    // still pending.
    std::atomic<bool> QuitHeldBack{false};
    // The session held its reading at some point, and does so now.
    std::atomic<bool> ReadingHeld{false};
    std::atomic<bool> HeldNow{false};
    // The most output that waited to go out after a read or a write.
    std::atomic<size_t> MaxPendingOutput{0};
    // The session's notification window, for messages the test posts (the
    // time-out check).
    std::atomic<plat::Window> SessionWindow{0};

  private:
    mutable std::mutex Mutex;
    std::vector<std::string> CallList;
    size_t MaxBuffered = 0;
};

// How the scripted HTTPMail side answers a log-in.
enum class TLoginOutcome { Accept, Reject, Defer };
// How it answers a fetch: not at all, with the pieces and then the end, or
// with the pieces and then a broken exchange.
enum class TFetchOutcome { Silent, Deliver, Break };
// How a commit ends.
enum class TCommitOutcome { AllMoved, SomeRefused, Break };

struct TLoginScript {
    TLoginOutcome Outcome = TLoginOutcome::Accept;
    // Why a rejected log-in failed.
    TLoginFailure Failure = TLoginFailure::BadCredentials;
    // The maildrop an accepted log-in fills: (href, size).
    std::vector<std::pair<std::string, int32_t>> Messages;
    // Sent as a session-status message when the log-in starts (empty: none).
    std::string StatusText;
    TFetchOutcome Fetch = TFetchOutcome::Silent;
    // The message data of every fetch, in the pieces it arrives in.
    std::vector<std::string> FetchPieces;
    // The data of the fetches of particular messages (by index), instead.
    std::map<int, std::vector<std::string>> MessagePieces;
    TCommitOutcome Commit = TCommitOutcome::AllMoved;
};

// The mail side of a session, scripted: it records each hand-off; the log-in
// and the fetch answer from a later turn of the loop, as the HTTP client's
// completion would.
class TScriptedMail : public TMailHandOffs {
  public:
    TScriptedMail(TMailCompletions& session, std::shared_ptr<TSessionRecord> record,
                  TLoginScript script);
    ~TScriptedMail() override;
    TScriptedMail(const TScriptedMail&) = delete;
    TScriptedMail& operator=(const TScriptedMail&) = delete;

    void BeginLogin(const std::string& userName, const std::string& password) override;
    void BeginRetrieve(const std::string& href) override;
    void BeginTop(const std::string& href, int32_t lineCount) override;
    void CommitDeletions(Maildrop& drop) override;
    // The scripted pieces all go at once; there is no reading to resume.
    void ResumeMessageData() override {}

  private:
    void FinishLogin();
    void StartFetch(const std::string& call, const std::string& href);
    void FinishFetch();
    int FetchIndex = -1;  // the message of the fetch under way
    // The listed position of href, as the session's message number minus one.
    int IndexOf(const std::string& href) const;

    TMailCompletions& Session;
    std::shared_ptr<TSessionRecord> Record;
    TLoginScript Script;
    plat::Window CompletionWindow = 0;
};

// A session with a scripted mail side, watched from outside: how much of the
// client's input it has taken, the size of its receive buffer, a QUIT held
// back by pending output, and its destruction.
class TProbedSession : public TPOP3SO {
  public:
    TProbedSession(std::shared_ptr<TSessionRecord> record, TLoginScript script);
    ~TProbedSession() override;

    void DoRead() override;
    void DoWrite() override;

  private:
    void NoteState();
    uint64_t Received = 0;
    // The pending input before this read: commands are also taken outside
    // reads (once a reply has left, or at a completion).
    size_t PendingBeforeRead = 0;
    std::shared_ptr<TSessionRecord> Record;
};

// A worker thread that makes a scripted session on an accepted handle and
// runs its loop until the session has finished and freed itself.
class TSessionThread {
  public:
    TSessionThread(plat::SocketHandle accepted, TLoginScript script,
                   std::shared_ptr<TSessionRecord> record);
    ~TSessionThread();
    // True when the worker ended within the time.
    bool WaitEnded(uint32_t timeoutMs = kWaitMs);

  private:
    std::shared_ptr<TSessionRecord> Record;
    plat::Thread* Thread = nullptr;
};

// One step of a script: what the client sends, and the exact bytes it then
// gets back (empty: none, which the next step's reply proves).
struct TStep {
    std::string Send;
    std::string Expect;
};

// A connected pair: the scripted session on its worker and the client.
class TPop3Pair {
  public:
    // sendBufferBytes sets the client's send buffer, replyBufferBytes the
    // session's (so replies back up sooner); 0 keeps the system's default.
    explicit TPop3Pair(TLoginScript script = {}, int sendBufferBytes = 0, int replyBufferBytes = 0);
    ~TPop3Pair();
    bool IsOpen() const { return Server != nullptr; }
    // Reads and checks the greeting.
    void ExpectGreeting();
    // Runs the steps in order; each failure names its step.
    void Run(const std::vector<TStep>& steps);
    // The client sends QUIT... steps ended: the connection must close with
    // nothing more sent and the session finish with `reason`.
    void ExpectClosedWith(int reason);
    // The client closes its end; the session must finish with `reason`.
    void CloseClientExpect(int reason);
    // Sends data from `sent` on without reading, until all is sent or the
    // system takes no more while the session holds its reading; false when
    // the connection refused the bytes (reset or closed) or the time ran out.
    bool FloodUntilHeld(const std::string& data, uint64_t& sent, uint32_t timeoutMs);
    // Sends the rest of data while reading the replies into `replies`.
    bool SendWhileReading(const std::string& data, uint64_t& sent, std::string& replies,
                          uint32_t timeoutMs);
    // Posts the time-out check to the session, as the worker's timer does.
    void CheckTimeoutNow();

    std::shared_ptr<TSessionRecord> Record = std::make_shared<TSessionRecord>();
    testutil::TLoopbackClient Client;
    uint64_t SentTotal = 0;
    std::unique_ptr<TSessionThread> Server;
};

using testutil::TWatchdog;

// The resident memory of this process in KiB, from /proc/self/status.
long ResidentKiB();

}  // namespace pop3test
