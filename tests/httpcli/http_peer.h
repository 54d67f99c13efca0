// Test helpers for the HTTP client: a scripted HTTP peer on 127.0.0.1 that
// records the exact bytes of every request and answers each with the next
// canned reply (whole, cut at given places, or byte by byte), a bounded
// message pump, and a recorder of the client's reports.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "httpCli/HttpCli.h"
#include "platform/platform.h"

namespace httptest {

// How the peer ends a connection once a reply has gone out.
enum class TEnd { Keep, Close, Reset };

struct TReply {
    std::string Bytes;
    TEnd End = TEnd::Keep;
    // Places where Bytes is cut into pieces; each piece goes out only after
    // the client has read since the one before (see TScriptedPeer::ReadsSeen).
    std::vector<size_t> Cuts;
    bool ByteByByte = false;
};

class TScriptedPeer {
  public:
    TScriptedPeer();
    ~TScriptedPeer();
    TScriptedPeer(const TScriptedPeer&) = delete;
    TScriptedPeer& operator=(const TScriptedPeer&) = delete;

    uint16_t Port() const { return port_; }
    // "http://127.0.0.1:<port>" + path
    std::string Url(const std::string& path) const;
    // Replies, used in order, one per complete request on any connection. A
    // request with no reply left gets none.
    void Add(TReply reply) { replies_.push_back(std::move(reply)); }
    void Add(const std::string& bytes, TEnd end = TEnd::Keep) {
        Add(TReply{bytes, end, {}, false});
    }
    // The client's read count: a piece goes out only once it has grown since
    // the piece before, so every cut reaches the client as its own read.
    std::function<int()> ReadsSeen;

    const std::vector<std::string>& Requests() const { return requests_; }
    int Accepted() const { return accepted_; }
    // Connections the client has closed (orderly or not).
    int ClosedByClient() const { return closedByClient_; }
    // Sends what is due; the pump calls it.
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
        int GateMark = -1;
    };
    plat::LResult OnMessage(uint32_t message, plat::WParam wParam, plat::LParam lParam);
    void Accept();
    void Read(TConnection& c);
    void TakeRequests(TConnection& c);
    void Close(TConnection& c, bool byClient);
    TConnection* Find(plat::SocketHandle s);

    plat::Window window_ = 0;
    plat::SocketHandle listener_ = plat::kInvalidSocket;
    uint16_t port_ = 0;
    std::deque<TReply> replies_;
    std::vector<std::unique_ptr<TConnection>> connections_;
    std::vector<std::string> requests_;
    int accepted_ = 0;
    int closedByClient_ = 0;
};

// Runs the calling thread's messages (and the peers) until done holds or the
// watchdog time has passed; returns done().
bool Pump(const std::function<bool()>& done, int timeoutMs = 10000,
          std::vector<TScriptedPeer*> peers = {});
// Runs messages for a while, for checks that something does not happen.
void PumpFor(int ms, std::vector<TScriptedPeer*> peers = {});

// One report of the client to its owner.
struct TReport {
    uint8_t Reason = 0;
    THttpReport Kind = THttpReport::None;
    int32_t Status = 0;
    std::string Body;
};

// Records the client's reports and data pieces, and counts its reads.
struct TRecorder {
    explicit TRecorder(THTTPClient& client);
    std::vector<TReport> Reports;
    std::vector<std::string> Pieces;
    int Reads = 0;
    std::string Data() const;  // the pieces joined
    bool Completed() const;    // a reason-1 report has come
    size_t Count(uint8_t reason) const;
};

}  // namespace httptest
