#include "tests/httpmail/HttpMailHarness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "POP3SO/HttpMailSession.h"
#include "POP3SO/MainWindow.h"
#include "ZSocket/ZSocket.h"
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

// The real mail side behind a window that watches the message data it
// hands to the session: after every piece, what the session holds for its
// client and whether the fetch was told to wait.
class TWatchedMailSide : public TMailHandOffs, public TMailCompletions {
  public:
    TWatchedMailSide(TMailCompletions& session, TRelayWatch* watch)
        : Session(session), Watch(watch), Inner(*this) {}

    void BeginLogin(const std::string& user, const std::string& password) override {
        Inner.BeginLogin(user, password);
    }
    void BeginRetrieve(const std::string& href) override { Inner.BeginRetrieve(href); }
    void BeginTop(const std::string& href, int32_t lines) override { Inner.BeginTop(href, lines); }
    void CommitDeletions(Maildrop& drop) override { Inner.CommitDeletions(drop); }
    void ResumeMessageData() override { Inner.ResumeMessageData(); }
    void CheckTimeout() override { Inner.CheckTimeout(); }

    void LoginSucceeded(Maildrop listing) override { Session.LoginSucceeded(std::move(listing)); }
    void LoginFailed(const TLoginFault& fault) override { Session.LoginFailed(fault); }
    bool SendMessageData(std::string& data) override {
        const bool more = Session.SendMessageData(data);
        auto* socket = dynamic_cast<TZSocket*>(&Session);
        Note(Watch->MaxPendingSend, socket != nullptr ? socket->PendingSendBytes() : 0);
        if (!more) Watch->Pauses.fetch_add(1);
        Watch->Pieces.fetch_add(1);
        return more;
    }
    void FetchDone() override { Session.FetchDone(); }
    void FetchFailed() override { Session.FetchFailed(); }
    void CommitDone(bool allMoved) override { Session.CommitDone(allMoved); }
    void CommitFailed() override { Session.CommitFailed(); }
    void ShowStatus(const std::string& text) override { Session.ShowStatus(text); }
    void NoteActivity() override { Session.NoteActivity(); }
    bool HasEnded() const override { return Session.HasEnded(); }
    void LogFailure(const std::string& text) override { Session.LogFailure(text); }

  private:
    static void Note(std::atomic<size_t>& peak, size_t value) {
        size_t seen = peak.load();
        while (value > seen && !peak.compare_exchange_weak(seen, value)) {
        }
    }
    TMailCompletions& Session;
    TRelayWatch* Watch;
    THttpMailSession Inner;
};

// A session that says when it is gone, with its mail side watched.
class TTestSession : public TPOP3SO {
  public:
    TTestSession(std::atomic<bool>* destroyed, TRelayWatch* watch)
        : TPOP3SO([watch](::TMailCompletions& session) -> std::unique_ptr<TMailHandOffs> {
              return std::make_unique<TWatchedMailSide>(session, watch);
          }),
          Destroyed(destroyed) {}
    ~TTestSession() override { *Destroyed = true; }

  private:
    std::atomic<bool>* Destroyed;
};

}  // namespace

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

void THttpPeer::AddLogin(const std::vector<int>& sizes) {
    Add(GatewayAnswer(Url("/f/")));
    Add(FolderAnswer({{"inbox", Url("/f/inbox/")}, {"deleteditems", Url("/f/trash/")}}));
    std::vector<TListed> listed;
    for (size_t i = 0; i < sizes.size(); ++i)
        listed.push_back(
            {Url("/f/inbox/m" + std::to_string(i + 1)), std::to_string(sizes[i]), "0"});
    Add(InboxAnswer(listed));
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

    Client.WhileWaiting = plat::PumpPendingMessages;
    plat::SocketHandle accepted = plat::kInvalidSocket;
    Client.OpenPair(accepted);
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
        auto* session = new TTestSession(&Destroyed, &Relay);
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
    Client.Close();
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

bool TBridge::LogIn(const std::string& user, const std::string& password) {
    if (Client.ReadUntil("\r\n") != "+OK Vazivod Ovida POP3 Service Ready\r\n") return false;
    if (!Client.Send("USER " + user + "\r\n") ||
        Client.ReadUntil("\r\n") != "+OK Password need for " + user + "\r\n")
        return false;
    return Client.Send("PASS " + password + "\r\n") &&
           Client.ReadUntil("\r\n") == "+OK maildrop ready\r\n";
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
