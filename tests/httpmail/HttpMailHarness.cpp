#include "tests/httpmail/HttpMailHarness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "POP3SO/MainWindow.h"
#include "ZSocket/ZSocket.h"
#include "platform/abort_socket.h"
#include "platform/process.h"

namespace mailtest {

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point DeadlineIn(uint32_t ms) {
    return Clock::now() + std::chrono::milliseconds(ms);
}

void Pause(int ms = 1) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool IsWouldBlock(int error) {
    return error == plat::kErrWouldBlock || error == plat::kErrInProgress;
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The length of a complete request at the front of in, or 0.
size_t CompleteRequestLength(const std::string& in) {
    const size_t headEnd = in.find("\r\n\r\n");
    if (headEnd == std::string::npos) return 0;
    const std::string head = Lower(in.substr(0, headEnd));
    size_t bodyLength = 0;
    const size_t at = head.find("\r\ncontent-length:");
    if (at != std::string::npos) bodyLength = std::strtoul(head.c_str() + at + 17, nullptr, 10);
    const size_t total = headEnd + 4 + bodyLength;
    return in.size() >= total ? total : 0;
}

// A session that says when it is gone.
class TTestSession : public TPOP3SO {
  public:
    explicit TTestSession(std::atomic<bool>* destroyed) : Destroyed(destroyed) {}
    ~TTestSession() override { *Destroyed = true; }

  private:
    std::atomic<bool>* Destroyed;
};

}  // namespace

std::string HttpResponse(int status, const std::string& body, const std::string& extra) {
    return "HTTP/1.1 " + std::to_string(status) +
           " Canned\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" +
           body;
}

TPeerReply PiecesOf(const std::string& response, const std::vector<size_t>& cuts) {
    TPeerReply reply;
    size_t from = 0;
    for (size_t cut : cuts) {
        reply.Pieces.push_back(response.substr(from, cut - from));
        from = cut;
    }
    reply.Pieces.push_back(response.substr(from));
    return reply;
}

std::string Multistatus(const std::string& responses) {
    return "<?xml version=\"1.0\"?>\r\n<D:multistatus xmlns:D=\"DAV:\" "
           "xmlns:hm=\"urn:schemas:httpmail:\">" +
           responses + "</D:multistatus>";
}

std::string GatewayAnswer(const std::string& folderRoot) {
    return HttpResponse(207,
                        Multistatus("<D:response><D:href>/svcs/</D:href><D:propstat><D:prop>"
                                    "<hm:inbox>x</hm:inbox><hm:msgfolderroot>" +
                                    folderRoot +
                                    "</hm:msgfolderroot></D:prop></D:propstat>"
                                    "</D:response>"),
                        "Content-Type: text/xml\r\n");
}

std::string FolderAnswer(const std::vector<std::pair<std::string, std::string>>& folders) {
    std::string responses;
    for (const auto& [special, href] : folders) {
        responses += "<D:response><D:href>" + href +
                     "</D:href><D:propstat><D:prop><D:isfolder>1</D:isfolder>";
        if (!special.empty()) responses += "<hm:special>" + special + "</hm:special>";
        responses += "</D:prop></D:propstat></D:response>";
    }
    return HttpResponse(207, Multistatus(responses), "Content-Type: text/xml\r\n");
}

std::string InboxAnswer(const std::vector<TListed>& messages) {
    std::string responses;
    for (const TListed& m : messages) {
        responses += "<D:response><D:href>" + m.Href + "</D:href><D:propstat><D:prop>";
        if (!m.Read.empty()) responses += "<hm:read>" + m.Read + "</hm:read>";
        if (!m.Size.empty()) responses += "<D:getcontentlength>" + m.Size + "</D:getcontentlength>";
        responses += "</D:prop></D:propstat></D:response>";
    }
    return HttpResponse(207, Multistatus(responses), "Content-Type: text/xml\r\n");
}

// ---------------------------------------------------------------------------
// THttpPeer
// ---------------------------------------------------------------------------

THttpPeer::THttpPeer() {
    plat::PrepareProcess();
    Listener = plat::OpenTcpSocket();
    plat::BindSocket(Listener, plat::ParseIPv4("127.0.0.1"), 0);
    plat::ListenSocket(Listener, 16);
    Port_ = plat::LocalPort(Listener);
    Thread = std::thread([this] { Run(); });
}

THttpPeer::~THttpPeer() {
    Stopping = true;
    Thread.join();
    plat::CloseSocketHandle(Listener);
}

std::string THttpPeer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(Port_) + path;
}

void THttpPeer::Add(TPeerReply reply) {
    std::lock_guard<std::mutex> lock(Mutex);
    Replies.push_back(std::move(reply));
}

void THttpPeer::AddLogin(const std::vector<int>& sizes) {
    Add(GatewayAnswer(Url("/f/")));
    Add(FolderAnswer({{"inbox", Url("/f/inbox/")}, {"deleteditems", Url("/f/trash/")}}));
    std::vector<TListed> listed;
    for (size_t i = 0; i < sizes.size(); ++i)
        listed.push_back(
            {Url("/f/inbox/m" + std::to_string(i + 1)), std::to_string(sizes[i]), "0"});
    Add(InboxAnswer(listed));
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

bool THttpPeer::SendAll(plat::SocketHandle s, const std::string& text) {
    size_t sent = 0;
    const auto deadline = DeadlineIn(kWaitMs);
    while (sent < text.size() && Clock::now() < deadline && !Stopping) {
        const int n = plat::SendSocket(s, text.data() + sent, text.size() - sent);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && !IsWouldBlock(plat::LastSocketError())) {
            return false;
        } else {
            Pause();
        }
    }
    return sent == text.size();
}

void THttpPeer::Run() {
    std::vector<std::unique_ptr<TConnection>> connections;
    while (!Stopping) {
        const plat::SocketHandle accepted = plat::AcceptSocket(Listener);
        if (accepted != plat::kInvalidSocket) {
            auto c = std::make_unique<TConnection>();
            c->Socket = accepted;
            connections.push_back(std::move(c));
        }
        for (auto& c : connections) Serve(*c);
        std::erase_if(connections, [](const auto& c) { return c->Socket == plat::kInvalidSocket; });
        Pause();
    }
    for (auto& c : connections) plat::CloseSocketHandle(c->Socket);
}

void THttpPeer::Serve(TConnection& c) {
    char buf[16384];
    for (;;) {
        const int r = plat::RecvSocket(c.Socket, buf, sizeof buf);
        if (r > 0) {
            c.In.append(buf, static_cast<size_t>(r));
            continue;
        }
        if (r == 0 || !IsWouldBlock(plat::LastSocketError())) {
            plat::CloseSocketHandle(c.Socket);
            c.Socket = plat::kInvalidSocket;
            return;
        }
        break;
    }
    while (const size_t length = CompleteRequestLength(c.In)) {
        TPeerReply reply;
        bool haveReply = false;
        {
            std::lock_guard<std::mutex> lock(Mutex);
            Requests_.push_back(c.In.substr(0, length));
            if (!Replies.empty()) {
                reply = std::move(Replies.front());
                Replies.pop_front();
                haveReply = true;
            }
        }
        Changed.notify_all();
        c.In.erase(0, length);
        if (!haveReply) continue;
        for (size_t i = 0; i < reply.Pieces.size(); ++i) {
            if (i > 0 && reply.PauseMs > 0) Pause(reply.PauseMs);
            if (!SendAll(c.Socket, reply.Pieces[i])) break;
        }
        if (reply.Drop) {
            // Time for what was sent to be read before the reset discards it.
            if (!reply.Pieces.empty()) Pause(reply.PauseMs > 0 ? reply.PauseMs : 100);
            plat::AbortSocket(c.Socket);
            c.Socket = plat::kInvalidSocket;
            return;
        }
        if (reply.CloseAfter) {
            plat::ShutdownSocket(c.Socket);
            plat::CloseSocketHandle(c.Socket);
            c.Socket = plat::kInvalidSocket;
            return;
        }
    }
}

// ---------------------------------------------------------------------------
// TSampleService
// ---------------------------------------------------------------------------

TSampleService::TSampleService(const std::vector<std::pair<std::string, std::string>>& messages,
                               const std::vector<std::string>& extra) {
    std::random_device random;
    Dir = std::filesystem::temp_directory_path() /
          ("httpmail-test-" + std::to_string(random()) + std::to_string(random()));
    for (const char* folder : {"inbox", "deleteditems", "sentitems"})
        std::filesystem::create_directories(Mailbox() / folder);
    for (const auto& [name, bytes] : messages) {
        std::ofstream out(Mailbox() / "inbox" / name, std::ios::binary);
        out << bytes;
    }
    const std::string portFile = (Dir / "port").string();
    // The shell notes its own id and becomes the time limit, which takes the
    // service down with it when it is stopped or runs too long.
    std::vector<std::string> argv = {"sh",
                                     "-c",
                                     "echo $$ > \"$1\"; shift; exec timeout 120 \"$@\" >/dev/null",
                                     "sh",
                                     (Dir / "pid").string(),
                                     "python3",
                                     SAMPLE_SERVER,
                                     "--mailbox",
                                     Mailbox().string(),
                                     "--user",
                                     "alice",
                                     "--password",
                                     "secret",
                                     "--port",
                                     "0",
                                     "--port-file",
                                     portFile,
                                     "--log",
                                     (Dir / "requests.log").string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (!plat::StartProgram(argv)) return;
    const auto deadline = DeadlineIn(15000);
    while (Clock::now() < deadline) {
        std::ifstream in(portFile);
        int port = 0;
        if (in >> port && port > 0) {
            Port = static_cast<uint16_t>(port);
            return;
        }
        Pause(20);
    }
}

TSampleService::~TSampleService() {
    std::ifstream in(Dir / "pid");
    std::string pid;
    if (in >> pid) plat::StartProgram({"kill", pid});
    std::error_code ignored;
    std::filesystem::remove_all(Dir, ignored);
}

std::string TSampleService::GatewayUrl() const {
    return "http://127.0.0.1:" + std::to_string(Port) + "/svcs/hotmail/httpmail.asp";
}

std::vector<std::string> TSampleService::LogLines() const {
    std::ifstream in(Dir / "requests.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

void UseSettings(const std::string& gateway, bool checkUnreadOnly, bool useProxy,
                 const std::string& proxyServer, int32_t proxyPort) {
    THttpServerSetting s = DefaultSettings();
    s.HttpServer = gateway;
    s.CheckUnreadOnly = checkUnreadOnly;
    s.UseProxy = useProxy;
    s.ProxyServer = proxyServer;
    s.ProxyPort = proxyPort;
    StoreSettings(s);
}

// ---------------------------------------------------------------------------
// TBridge
// ---------------------------------------------------------------------------

TBridge::TBridge(int32_t timeoutSeconds) {
    plat::PrepareProcess();
    Main = plat::CreateWindow(
        [this](plat::Window, uint32_t message, plat::WParam, plat::LParam lParam) {
            if (message == kMsgSessionStatus)
                Statuses.emplace_back(reinterpret_cast<const char*>(lParam));
            if (message == kMsgSessionFailed)
                Failures.emplace_back(reinterpret_cast<const char*>(lParam));
            return plat::LResult{0};
        });
    MainWindow = Main;

    const uint32_t loopback = plat::ParseIPv4("127.0.0.1");
    const plat::SocketHandle listener = plat::OpenTcpSocket();
    plat::BindSocket(listener, loopback, 0);
    plat::ListenSocket(listener, 4);
    Client = plat::OpenTcpSocket();
    plat::ConnectSocket(Client, loopback, plat::HostToNet16(plat::LocalPort(listener)));
    plat::SocketHandle accepted = plat::kInvalidSocket;
    const auto deadline = DeadlineIn(kWaitMs);
    while (accepted == plat::kInvalidSocket && Clock::now() < deadline) {
        accepted = plat::AcceptSocket(listener);
        if (accepted == plat::kInvalidSocket) Pause();
    }
    plat::CloseSocketHandle(listener);
    if (accepted == plat::kInvalidSocket) {
        ADD_FAILURE() << "no loopback connection";
        return;
    }
    auto body = [this, accepted, timeoutSeconds]() {
        // The session's window, kept apart from the session: a tick after the
        // session has freed itself posts to a window that is gone.
        auto sessionWindow = std::make_shared<plat::Window>(0);
        const plat::Window control = plat::CreateWindow(
            [sessionWindow](plat::Window, uint32_t message, plat::WParam, plat::LParam) {
                if (message == plat::kMsgTimer && *sessionWindow != 0)
                    plat::PostMessage(*sessionWindow, kMsgCheckTimeout, 0, 0);
                return plat::LResult{0};
            });
        Control = control;
        auto* session = new TTestSession(&Destroyed);
        *sessionWindow = session->Window;
        if (timeoutSeconds > 0) {
            session->SetTimeout(timeoutSeconds);
            plat::SetTimer(control, 1, 100);
        }
        // As the worker thread does: on finish the session is released (it
        // frees itself from a later message), then the loop ends.
        session->OnFinish = [this, control](TZSocket* sender, uint8_t reason) {
            FinishReason = reason;
            sender->Release();
            plat::PostMessage(control, plat::kMsgQuit, 0, 0);
        };
        session->StartOnSocket(accepted);
        plat::RunMessageLoop();
        if (!Destroyed) delete session;
        plat::DestroyWindow(control);
    };
    Thread = plat::Thread::Create(body, nullptr, false, false);
}

TBridge::~TBridge() {
    CloseClient();
    if (Thread != nullptr) {
        if (!Thread->WaitServicingSent(kWaitMs)) {
            const plat::Window control = Control.load();
            if (control != 0) plat::PostMessage(control, plat::kMsgQuit, 0, 0);
            if (!Thread->WaitServicingSent(kWaitMs)) {
                std::fprintf(stderr, "session thread does not end\n");
                std::abort();
            }
        }
        delete Thread;
    }
    MainWindow = 0;
    plat::DestroyWindow(Main);
}

void TBridge::Pump() {
    plat::PumpPendingMessages();
}

bool TBridge::Send(const std::string& text) {
    size_t sent = 0;
    const auto deadline = DeadlineIn(kWaitMs);
    while (sent < text.size() && Clock::now() < deadline) {
        const int n = plat::SendSocket(Client, text.data() + sent, text.size() - sent);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && !IsWouldBlock(plat::LastSocketError())) return false;
        Pump();
        Pause();
    }
    return sent == text.size();
}

std::string TBridge::ReadUntil(const std::string& end, uint32_t timeoutMs) {
    char buf[65536];
    const auto deadline = DeadlineIn(timeoutMs);
    size_t searchFrom = 0;
    for (;;) {
        const size_t at = Pending.find(end, searchFrom);
        if (at != std::string::npos) {
            std::string out = Pending.substr(0, at + end.size());
            Pending.erase(0, at + end.size());
            return out;
        }
        searchFrom = Pending.size() >= end.size() ? Pending.size() - end.size() + 1 : 0;
        if (Clock::now() >= deadline) break;
        const int r = plat::RecvSocket(Client, buf, sizeof buf);
        if (r > 0) {
            Pending.append(buf, static_cast<size_t>(r));
            continue;
        }
        if (r == 0 || !IsWouldBlock(plat::LastSocketError())) break;
        Pump();
        Pause();
    }
    std::string out;
    out.swap(Pending);
    return out;
}

bool TBridge::ReadUntilClosed(std::string& rest, uint32_t timeoutMs) {
    char buf[65536];
    rest.swap(Pending);
    Pending.clear();
    const auto deadline = DeadlineIn(timeoutMs);
    while (Clock::now() < deadline) {
        const int r = plat::RecvSocket(Client, buf, sizeof buf);
        if (r > 0) {
            rest.append(buf, static_cast<size_t>(r));
        } else if (r == 0 || !IsWouldBlock(plat::LastSocketError())) {
            return true;
        } else {
            Pump();
            Pause();
        }
    }
    return false;
}

bool TBridge::LogIn(const std::string& user, const std::string& password) {
    if (ReadLine() != "+OK Vazivod Ovida POP3 Service Ready\r\n") return false;
    if (!Send("USER " + user + "\r\n") || ReadLine() != "+OK Password need for " + user + "\r\n")
        return false;
    return Send("PASS " + password + "\r\n") && ReadLine() == "+OK maildrop ready\r\n";
}

void TBridge::CloseClient() {
    if (Client != plat::kInvalidSocket) plat::CloseSocketHandle(Client);
    Client = plat::kInvalidSocket;
}

bool TBridge::WaitEnded(uint32_t timeoutMs) {
    return Thread != nullptr && Thread->WaitServicingSent(timeoutMs);
}

std::vector<std::string> TBridge::StatusTexts() const {
    return Statuses;
}

std::vector<std::string> TBridge::FailureTexts() const {
    return Failures;
}

}  // namespace mailtest
