#include "tests/common/HttpPeer.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/abort_socket.h"
#include "platform/signals.h"

namespace testutil {

namespace {

constexpr uint32_t kMsgPeer = plat::kMsgUser + 700;

// Content-Length of a request head (0 when absent).
size_t RequestBodyLength(const std::string& head) {
    static const std::string kName = "content-length:";
    size_t pos = 0;
    while ((pos = head.find("\r\n", pos)) != std::string::npos) {
        pos += 2;
        if (head.size() - pos < kName.size()) break;
        bool match = true;
        for (size_t i = 0; i < kName.size() && match; ++i)
            match = std::tolower(static_cast<unsigned char>(head[pos + i])) == kName[i];
        if (match) return std::strtoul(head.c_str() + pos + kName.size(), nullptr, 10);
    }
    return 0;
}

// The head says "Transfer-Encoding: chunked".
bool IsChunkedRequest(const std::string& head) {
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t at = lower.find("\r\ntransfer-encoding:");
    return at != std::string::npos && lower.find("chunked", at) < lower.find("\r\n", at + 2);
}

// Octets of the chunked body that starts at from, up to and with the empty
// line after the last chunk; npos while it is incomplete.
size_t ChunkedBodyLength(const std::string& in, size_t from) {
    size_t pos = from;
    for (;;) {
        const size_t lineEnd = in.find("\r\n", pos);
        if (lineEnd == std::string::npos) return std::string::npos;
        const size_t size = std::strtoul(in.c_str() + pos, nullptr, 16);
        pos = lineEnd + 2;
        if (size == 0) {
            // No trailer fields: the empty line follows at once.
            if (in.size() < pos + 2) return std::string::npos;
            return pos + 2 - from;
        }
        if (in.size() < pos + size + 2) return std::string::npos;
        pos += size + 2;
    }
}

}  // namespace

std::string HttpResponse(int status, const std::string& body, const std::string& extra) {
    return "HTTP/1.1 " + std::to_string(status) +
           " Canned\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" +
           body;
}

THttpPeer::THttpPeer(TDriver driver, plat::AddressFamily family) : Driver(driver), Family(family) {
    plat::PrepareProcess();
    Listener = plat::OpenTcpSocket(family);
    plat::BindSocket(Listener, plat::LoopbackAddress(family), 0);
    plat::ListenSocket(Listener, 16);
    Port_ = plat::LocalPort(Listener);
    if (Driver == TDriver::CallerQueue) {
        Open();
        return;
    }
    Thread = plat::Thread::Create([this] { RunThread(); }, nullptr, false, false);
    if (Thread == nullptr || !Ready.Wait(kWaitMs)) {
        std::fprintf(stderr, "scripted HTTP peer: no thread\n");
        std::abort();
    }
}

THttpPeer::~THttpPeer() {
    if (Driver == TDriver::CallerQueue) {
        Shut();
    } else {
        Stopping = true;
        if (!Thread->Wait(kWaitMs)) {
            std::fprintf(stderr, "scripted HTTP peer: thread does not end\n");
            std::abort();
        }
        delete Thread;
    }
    plat::CloseSocketHandle(Listener);
}

void THttpPeer::Open() {
    Window = plat::CreateWindow([this](plat::Window, uint32_t m, plat::WParam w, plat::LParam l) {
        return OnMessage(m, w, l);
    });
    plat::AsyncSelect(Listener, Window, kMsgPeer, plat::kEventAccept);
}

void THttpPeer::Shut() {
    for (auto& c : Connections)
        if (c->Socket != plat::kInvalidSocket) plat::CloseSocketHandle(c->Socket);
    Connections.clear();
    plat::AsyncSelect(Listener, Window, kMsgPeer, 0);
    plat::DestroyWindow(Window);
}

void THttpPeer::RunThread() {
    Open();
    Ready.Set();
    // Short waits, so a pause between pieces ends on time.
    while (!Stopping) {
        plat::ServeQueueUntil(-1, 1, [this] {
            Tick();
            return Stopping.load();
        });
        Tick();
    }
    Shut();
}

std::string THttpPeer::Url(const std::string& path) const {
    const char* host = Family == plat::AddressFamily::IPv6 ? "[::1]" : "127.0.0.1";
    return std::string("http://") + host + ":" + std::to_string(Port_) + path;
}

void THttpPeer::Add(TReply reply) {
    std::lock_guard<std::mutex> lock(Mutex);
    Replies.push_back(std::move(reply));
}

std::vector<std::string> THttpPeer::Requests() const {
    std::lock_guard<std::mutex> lock(Mutex);
    return Requests_;
}

bool THttpPeer::WaitRequests(size_t n, uint32_t timeoutMs) const {
    std::unique_lock<std::mutex> lock(Mutex);
    return Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return Requests_.size() >= n; });
}

THttpPeer::TConnection* THttpPeer::Find(plat::SocketHandle s) {
    for (auto& c : Connections)
        if (c->Socket == s) return c.get();
    return nullptr;
}

plat::LResult THttpPeer::OnMessage(uint32_t message, plat::WParam wParam, plat::LParam lParam) {
    if (message != kMsgPeer) return 0;
    const auto s = static_cast<plat::SocketHandle>(wParam);
    if (s == Listener) {
        Accept();
        return 0;
    }
    TConnection* c = Find(s);
    if (c == nullptr) return 0;
    const uint32_t event = static_cast<uint32_t>(lParam) & 0xFFFFu;
    if (event == plat::kEventRead) {
        Read(*c);
    } else if (event == plat::kEventClose) {
        Read(*c);
        if (c->Socket != plat::kInvalidSocket) Close(*c, true);
    }
    return 0;
}

void THttpPeer::Accept() {
    const plat::SocketHandle s = plat::AcceptSocket(Listener);
    if (s == plat::kInvalidSocket) return;
    ++Accepted_;
    auto c = std::make_unique<TConnection>();
    c->Socket = s;
    plat::AsyncSelect(s, Window, kMsgPeer, plat::kEventRead | plat::kEventClose);
    Connections.push_back(std::move(c));
}

void THttpPeer::Read(TConnection& c) {
    char buf[16384];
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

void THttpPeer::TakeRequests(TConnection& c) {
    for (;;) {
        const size_t headEnd = c.In.find("\r\n\r\n");
        if (headEnd == std::string::npos) return;
        const std::string head = c.In.substr(0, headEnd + 2);
        size_t total = headEnd + 4;
        if (IsChunkedRequest(head)) {
            const size_t body = ChunkedBodyLength(c.In, total);
            if (body == std::string::npos) return;
            total += body;
        } else {
            total += RequestBodyLength(head);
        }
        if (c.In.size() < total) return;
        TReply reply;
        bool haveReply = false;
        {
            std::lock_guard<std::mutex> lock(Mutex);
            Requests_.push_back(c.In.substr(0, total));
            if (!Replies.empty()) {
                reply = std::move(Replies.front());
                Replies.pop_front();
                haveReply = true;
            }
        }
        Changed.notify_all();
        c.In.erase(0, total);
        if (!haveReply) continue;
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
        if (from < reply.Bytes.size()) c.Pieces.push_back(reply.Bytes.substr(from));
        c.EndAfter = reply.End;
        c.PauseMs = reply.PauseMs;
        c.Ending = true;
        c.PieceSent = false;
        c.GateMark = -1;
        Busy = true;
    }
}

void THttpPeer::Close(TConnection& c, bool byClient) {
    if (c.Socket == plat::kInvalidSocket) return;
    if (byClient) ++ClosedByClient_;
    plat::CloseSocketHandle(c.Socket);
    c.Socket = plat::kInvalidSocket;
    c.Pieces.clear();
    c.Partial.clear();
    c.Ending = false;
}

bool THttpPeer::GateOpen(const TConnection& c) const {
    if (!c.PieceSent) return true;
    if (ReadsSeen) return ReadsSeen() > c.GateMark;
    return std::chrono::steady_clock::now() >= c.PieceDoneAt + std::chrono::milliseconds(c.PauseMs);
}

void THttpPeer::SendDue(TConnection& c) {
    while (!c.Partial.empty() || !c.Pieces.empty()) {
        if (c.Partial.empty()) {
            if (!GateOpen(c)) return;
            c.Partial = std::move(c.Pieces.front());
            c.Pieces.pop_front();
            c.GateMark = ReadsSeen ? ReadsSeen() : -1;
        }
        const int sent = plat::SendSocket(c.Socket, c.Partial.data(), c.Partial.size());
        if (sent <= 0) return;
        c.Partial.erase(0, static_cast<size_t>(sent));
        if (!c.Partial.empty()) return;
        c.PieceSent = true;
        c.PieceDoneAt = std::chrono::steady_clock::now();
        if (OnPieceSent) OnPieceSent();
        if (ReadsSeen) break;  // one piece a turn, so the client reads it alone
    }
    if (!c.Partial.empty() || !c.Pieces.empty() || !c.Ending) return;
    if (c.EndAfter == TEnd::Reset && !GateOpen(c)) return;
    c.Ending = false;
    if (c.EndAfter == TEnd::Close) {
        plat::ShutdownSocket(c.Socket);
        Close(c, false);
    } else if (c.EndAfter == TEnd::Reset) {
        plat::AbortSocket(c.Socket);
        c.Socket = plat::kInvalidSocket;
    }
}

void THttpPeer::Tick() {
    bool busy = false;
    for (auto& c : Connections) {
        if (c->Socket == plat::kInvalidSocket) continue;
        SendDue(*c);
        if (c->Socket != plat::kInvalidSocket &&
            (c->Ending || !c->Pieces.empty() || !c->Partial.empty()))
            busy = true;
    }
    Busy = busy;
}

bool THttpPeer::Idle() const {
    return !Busy.load();
}

std::function<void()> Serving(std::initializer_list<THttpPeer*> peers) {
    std::vector<THttpPeer*> list(peers);
    return [list] {
        for (THttpPeer* p : list) p->Tick();
    };
}

}  // namespace testutil
