// A scripted HTTP server on 127.0.0.1 (or ::1) for the tests: it records the exact
// bytes of every request (a body by its Content-Length, or in chunks up to
// the last one) and answers each with the next canned reply, whole
// or in pieces, then keeps, closes or resets the connection.
//
// It runs either on the calling thread's queue (the default: the test's pump
// must run its turn, see Serving) or on a thread of its own, for tests whose
// thread does not pump (it polls a client socket instead).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/common/Wait.h"

namespace testutil {

// How the peer ends a connection once a reply has gone out.
enum class TEnd { Keep, Close, Reset };

struct TReply {
    std::string Bytes;
    TEnd End = TEnd::Keep;
    // Places where Bytes is cut into pieces (offsets into Bytes).
    std::vector<size_t> Cuts;
    bool ByteByByte = false;
    // Between two pieces, and before a reset that follows bytes, the peer
    // waits: for the client's next read when ReadsSeen is set, else this
    // long. So every piece reaches the client as a read of its own, and a
    // reset does not discard what was sent before it is read.
    uint32_t PauseMs = 0;
};

// "HTTP/1.1 <status> Canned" with Content-Length and the given extra header
// lines (each ending in CR LF), then body.
std::string HttpResponse(int status, const std::string& body, const std::string& extra = "");

class THttpPeer {
  public:
    enum class TDriver { CallerQueue, OwnThread };

    explicit THttpPeer(TDriver driver = TDriver::CallerQueue,
                       plat::AddressFamily family = plat::AddressFamily::IPv4);
    ~THttpPeer();
    THttpPeer(const THttpPeer&) = delete;
    THttpPeer& operator=(const THttpPeer&) = delete;

    uint16_t Port() const { return Port_; }
    // "http://127.0.0.1:<port>" (or "http://[::1]:<port>") + path
    std::string Url(const std::string& path) const;
    // Replies, used in order, one per complete request on any connection. A
    // request with no reply left gets none.
    void Add(TReply reply);
    void Add(const std::string& bytes, TEnd end = TEnd::Keep) {
        Add(TReply{bytes, end, {}, false, 0});
    }
    // The client's read count, for the caller-queue driver: a piece goes out
    // only once it has grown since the piece before, and one piece a turn.
    std::function<int()> ReadsSeen;
    // Runs on the serving thread each time a piece has gone out whole (e.g.
    // to move a test clock on in step with the pieces). Set it before the
    // requests come.
    std::function<void()> OnPieceSent;

    // The requests taken so far, each head and body as received.
    std::vector<std::string> Requests() const;
    // Waits until n requests have come (for the own-thread driver; with the
    // caller's queue, pump with Serving instead).
    bool WaitRequests(size_t n, uint32_t timeoutMs = kWaitMs) const;
    int Accepted() const { return Accepted_.load(); }
    // Connections the client has closed (orderly or not).
    int ClosedByClient() const { return ClosedByClient_.load(); }

    // Sends what is due; the caller-queue driver needs it every turn.
    void Tick();
    // Nothing left to send on any connection.
    bool Idle() const;

  private:
    struct TConnection {
        plat::SocketHandle Socket = plat::kInvalidSocket;
        std::string In;
        std::deque<std::string> Pieces;
        std::string Partial;  // the rest of a piece a send did not take
        TEnd EndAfter = TEnd::Keep;
        bool Ending = false;
        uint32_t PauseMs = 0;
        bool PieceSent = false;  // of the current reply: the gate applies
        int GateMark = -1;
        std::chrono::steady_clock::time_point PieceDoneAt;
    };
    void Open();
    void Shut();
    void RunThread();
    plat::LResult OnMessage(uint32_t message, plat::WParam wParam, plat::LParam lParam);
    void Accept();
    void Read(TConnection& c);
    void TakeRequests(TConnection& c);
    void Close(TConnection& c, bool byClient);
    bool GateOpen(const TConnection& c) const;
    void SendDue(TConnection& c);
    TConnection* Find(plat::SocketHandle s);

    const TDriver Driver;
    const plat::AddressFamily Family;
    plat::Window Window = 0;
    plat::SocketHandle Listener = plat::kInvalidSocket;
    uint16_t Port_ = 0;
    // Touched by the serving thread only.
    std::vector<std::unique_ptr<TConnection>> Connections;
    // Shared with the test thread.
    mutable std::mutex Mutex;
    mutable std::condition_variable Changed;
    std::deque<TReply> Replies;
    std::vector<std::string> Requests_;
    std::atomic<int> Accepted_{0};
    std::atomic<int> ClosedByClient_{0};
    std::atomic<bool> Busy{false};  // something left to send
    std::atomic<bool> Stopping{false};
    plat::Thread* Thread = nullptr;
    plat::ManualResetEvent Ready;
};

// The turn of PumpUntil or Settle that serves the given caller-queue peers.
std::function<void()> Serving(std::initializer_list<THttpPeer*> peers);

}  // namespace testutil
