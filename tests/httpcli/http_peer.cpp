#include "tests/httpcli/http_peer.h"

#include <cctype>
#include <chrono>
#include <thread>

#include "platform/abort_socket.h"

namespace httptest {

namespace {

constexpr uint32_t kMsgPeer = plat::kMsgUser + 700;

uint32_t Low(plat::LParam l) {
    return static_cast<uint32_t>(l) & 0xFFFFu;
}

// Content-Length of a request head (0 when absent).
size_t RequestBodyLength(const std::string& head) {
    size_t pos = 0;
    while ((pos = head.find("\r\n", pos)) != std::string::npos) {
        pos += 2;
        static const std::string kName = "content-length:";
        if (head.size() - pos < kName.size()) break;
        bool match = true;
        for (size_t i = 0; i < kName.size() && match; ++i) {
            match = std::tolower(static_cast<unsigned char>(head[pos + i])) == kName[i];
        }
        if (match) return std::stoul(head.substr(pos + kName.size()));
    }
    return 0;
}

}  // namespace

TScriptedPeer::TScriptedPeer() {
    window_ = plat::CreateWindow([this](plat::Window, uint32_t m, plat::WParam w, plat::LParam l) {
        return OnMessage(m, w, l);
    });
    listener_ = plat::OpenTcpSocket();
    plat::BindSocket(listener_, plat::ParseIPv4("127.0.0.1"), 0);
    plat::ListenSocket(listener_, 16);
    port_ = plat::LocalPort(listener_);
    plat::AsyncSelect(listener_, window_, kMsgPeer, plat::kEventAccept);
}

TScriptedPeer::~TScriptedPeer() {
    for (auto& c : connections_) {
        if (c->Socket != plat::kInvalidSocket) plat::CloseSocketHandle(c->Socket);
    }
    plat::CloseSocketHandle(listener_);
    plat::DestroyWindow(window_);
}

std::string TScriptedPeer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

TScriptedPeer::TConnection* TScriptedPeer::Find(plat::SocketHandle s) {
    for (auto& c : connections_) {
        if (c->Socket == s) return c.get();
    }
    return nullptr;
}

plat::LResult TScriptedPeer::OnMessage(uint32_t message, plat::WParam wParam, plat::LParam lParam) {
    if (message != kMsgPeer) return 0;
    const auto s = static_cast<plat::SocketHandle>(wParam);
    if (s == listener_) {
        Accept();
        return 0;
    }
    TConnection* c = Find(s);
    if (c == nullptr) return 0;
    const uint32_t event = Low(lParam);
    if (event == plat::kEventRead) {
        Read(*c);
    } else if (event == plat::kEventClose) {
        Read(*c);
        if (c->Socket != plat::kInvalidSocket) Close(*c, true);
    }
    return 0;
}

void TScriptedPeer::Accept() {
    const plat::SocketHandle s = plat::AcceptSocket(listener_);
    if (s == plat::kInvalidSocket) return;
    ++accepted_;
    auto c = std::make_unique<TConnection>();
    c->Socket = s;
    plat::AsyncSelect(s, window_, kMsgPeer, plat::kEventRead | plat::kEventClose);
    connections_.push_back(std::move(c));
}

void TScriptedPeer::Read(TConnection& c) {
    char buf[4096];
    for (;;) {
        const int got = plat::RecvSocket(c.Socket, buf, sizeof buf);
        if (got > 0) {
            c.In.append(buf, static_cast<size_t>(got));
            continue;
        }
        if (got == 0) {
            TakeRequests(c);
            Close(c, true);
            return;
        }
        break;
    }
    TakeRequests(c);
}

void TScriptedPeer::TakeRequests(TConnection& c) {
    for (;;) {
        const size_t headEnd = c.In.find("\r\n\r\n");
        if (headEnd == std::string::npos) return;
        const size_t total = headEnd + 4 + RequestBodyLength(c.In.substr(0, headEnd + 2));
        if (c.In.size() < total) return;
        requests_.push_back(c.In.substr(0, total));
        c.In.erase(0, total);
        if (replies_.empty()) continue;
        TReply reply = std::move(replies_.front());
        replies_.pop_front();
        std::vector<size_t> cuts = reply.Cuts;
        if (reply.ByteByByte) {
            cuts.clear();
            for (size_t i = 1; i < reply.Bytes.size(); ++i) cuts.push_back(i);
        }
        size_t from = 0;
        for (size_t cut : cuts) {
            if (cut <= from || cut >= reply.Bytes.size()) continue;
            c.Pieces.push_back(reply.Bytes.substr(from, cut - from));
            from = cut;
        }
        c.Pieces.push_back(reply.Bytes.substr(from));
        c.EndAfter = reply.End;
        c.Ending = true;
        c.GateMark = -1;
    }
}

void TScriptedPeer::Close(TConnection& c, bool byClient) {
    if (c.Socket == plat::kInvalidSocket) return;
    if (byClient) ++closedByClient_;
    plat::CloseSocketHandle(c.Socket);
    c.Socket = plat::kInvalidSocket;
    c.Pieces.clear();
    c.Partial.clear();
}

void TScriptedPeer::Tick() {
    for (auto& cp : connections_) {
        TConnection& c = *cp;
        if (c.Socket == plat::kInvalidSocket) continue;
        while (!c.Partial.empty() || !c.Pieces.empty()) {
            if (c.Partial.empty()) {
                // A new piece waits until the client has read the one before.
                if (c.GateMark >= 0 && ReadsSeen && ReadsSeen() <= c.GateMark) break;
                c.Partial = std::move(c.Pieces.front());
                c.Pieces.pop_front();
                if (ReadsSeen) c.GateMark = ReadsSeen();
            }
            const int sent = plat::SendSocket(c.Socket, c.Partial.data(), c.Partial.size());
            if (sent <= 0) break;
            c.Partial.erase(0, static_cast<size_t>(sent));
            if (!c.Partial.empty()) break;
            if (ReadsSeen) break;  // one piece per turn, so the client reads it alone
        }
        if (c.Partial.empty() && c.Pieces.empty() && c.Ending) {
            c.Ending = false;
            if (c.EndAfter == TEnd::Close) {
                plat::ShutdownSocket(c.Socket);
                Close(c, false);
            } else if (c.EndAfter == TEnd::Reset) {
                plat::AbortSocket(c.Socket);
                c.Socket = plat::kInvalidSocket;
            }
        }
    }
}

bool TScriptedPeer::Idle() const {
    for (const auto& c : connections_) {
        if (c->Socket != plat::kInvalidSocket && (!c->Pieces.empty() || !c->Partial.empty()))
            return false;
    }
    return true;
}

bool Pump(const std::function<bool()>& done, int timeoutMs, std::vector<TScriptedPeer*> peers) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        for (TScriptedPeer* p : peers) p->Tick();
        if (done()) return true;
        if (Clock::now() >= deadline) return false;
        plat::PumpPendingMessages();
        for (TScriptedPeer* p : peers) p->Tick();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
}

void PumpFor(int ms, std::vector<TScriptedPeer*> peers) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    Pump([until] { return std::chrono::steady_clock::now() >= until; }, ms + 1000,
         std::move(peers));
}

TRecorder::TRecorder(THTTPClient& client) {
    client.OnFinish = [this, &client](TZSocket*, uint8_t reason) {
        Reports.push_back({reason, client.LastReport, client.StatusCode, client.Body.Text});
    };
    client.OnData = [this](THTTPClient*, const std::string& piece) { Pieces.push_back(piece); };
    client.OnRead = [this](TZSocket*, int32_t) { ++Reads; };
}

std::string TRecorder::Data() const {
    std::string all;
    for (const std::string& p : Pieces) all += p;
    return all;
}

bool TRecorder::Completed() const {
    return Count(kReasonCompleted) > 0;
}

size_t TRecorder::Count(uint8_t reason) const {
    size_t n = 0;
    for (const TReport& r : Reports) n += r.Reason == reason ? 1 : 0;
    return n;
}

}  // namespace httptest
