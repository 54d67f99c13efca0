#include "tests/pop3/Pop3Harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ZSocket/ZSocket.h"

namespace pop3test {

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point DeadlineIn(uint32_t ms) {
    return Clock::now() + std::chrono::milliseconds(ms);
}

void Pause() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool IsWouldBlock(int error) {
    return error == plat::kErrWouldBlock || error == plat::kErrInProgress;
}

// The messages the scripted mail side posts to itself to answer later.
constexpr uint32_t kMsgLoginDone = plat::kMsgUser + 300;
constexpr uint32_t kMsgFetchDone = plat::kMsgUser + 301;

std::mutex LogMutex;
std::vector<std::string> LogLines;

}  // namespace

// ---------------------------------------------------------------------------
// TSessionRecord
// ---------------------------------------------------------------------------

void TSessionRecord::AddCall(const std::string& call) {
    std::lock_guard<std::mutex> lock(Mutex);
    CallList.push_back(call);
}

std::vector<std::string> TSessionRecord::Calls() const {
    std::lock_guard<std::mutex> lock(Mutex);
    return CallList;
}

void TSessionRecord::NoteReceiveBuffer(size_t bytes) {
    std::lock_guard<std::mutex> lock(Mutex);
    if (bytes > MaxBuffered) MaxBuffered = bytes;
}

size_t TSessionRecord::MaxReceiveBuffer() const {
    std::lock_guard<std::mutex> lock(Mutex);
    return MaxBuffered;
}

// ---------------------------------------------------------------------------
// TScriptedMail
// ---------------------------------------------------------------------------

TScriptedMail::TScriptedMail(TMailCompletions& session, std::shared_ptr<TSessionRecord> record,
                             TLoginScript script)
    : Session(session), Record(std::move(record)), Script(std::move(script)) {
    CompletionWindow =
        plat::CreateWindow([this](plat::Window, uint32_t message, plat::WParam, plat::LParam) {
            if (message == kMsgLoginDone) FinishLogin();
            if (message == kMsgFetchDone) FinishFetch();
            return plat::LResult{0};
        });
}

TScriptedMail::~TScriptedMail() {
    // Drops a completion still queued, as freeing the HTTP client would.
    if (CompletionWindow != 0) plat::DestroyWindow(CompletionWindow);
}

void TScriptedMail::BeginLogin(const std::string& userName, const std::string& password) {
    Record->AddCall("BeginLogin " + userName + "|" + password);
    if (!Script.StatusText.empty()) Session.ShowStatus(Script.StatusText);
    if (Script.Outcome != TLoginOutcome::Defer) {
        plat::PostMessage(CompletionWindow, kMsgLoginDone, 0, 0);
    }
}

void TScriptedMail::FinishLogin() {
    if (Script.Outcome == TLoginOutcome::Reject) {
        Session.LoginFailed(Script.Failure);
        return;
    }
    Maildrop listing;
    for (const auto& [href, size] : Script.Messages) listing.AddMessage(href, size);
    Session.LoginSucceeded(std::move(listing));
}

int TScriptedMail::IndexOf(const std::string& href) const {
    for (size_t i = 0; i < Script.Messages.size(); ++i) {
        if (Script.Messages[i].first == href) return static_cast<int>(i);
    }
    return -1;
}

void TScriptedMail::BeginRetrieve(const std::string& href) {
    StartFetch("BeginRetrieve", href);
}

void TScriptedMail::BeginTop(const std::string& href, int32_t) {
    StartFetch("BeginTop", href);
}

void TScriptedMail::StartFetch(const std::string& call, const std::string& href) {
    Record->AddCall(call + " " + std::to_string(IndexOf(href)));
    if (Script.Fetch != TFetchOutcome::Silent) {
        plat::PostMessage(CompletionWindow, kMsgFetchDone, 0, 0);
    }
}

void TScriptedMail::FinishFetch() {
    for (const std::string& piece : Script.FetchPieces) Session.SendMessageData(piece);
    if (Script.Fetch == TFetchOutcome::Break) {
        Session.FetchFailed();
    } else {
        Session.FetchDone();
    }
}

void TScriptedMail::CommitDeletions(Maildrop& drop) {
    std::string deleted;
    for (int i = 0; i < drop.EntryCount(); ++i) {
        if (drop.IsDeleted(i)) deleted += " " + drop.Href(i);
    }
    Record->AddCall("CommitDeletions" + deleted);
    if (Script.Commit == TCommitOutcome::Break) {
        Session.CommitFailed();
    } else {
        Session.CommitDone(Script.Commit == TCommitOutcome::AllMoved);
    }
}

// ---------------------------------------------------------------------------
// TProbedSession
// ---------------------------------------------------------------------------

// The interface is named from the global scope: inside a TPOP3SO subclass its
// plain name is that of TPOP3SO's private base.
TProbedSession::TProbedSession(std::shared_ptr<TSessionRecord> record, TLoginScript script)
    : TPOP3SO([record, &script](::TMailCompletions& session) {
          return std::make_unique<TScriptedMail>(session, record, std::move(script));
      }),
      Record(std::move(record)) {
    // Runs after every receive, before the session looks at the buffer.
    OnRead = [this](TZSocket*, int32_t) {
        Received += ReceiveBuffer.size() - PendingBeforeRead;
        Record->NoteReceiveBuffer(ReceiveBuffer.size());
    };
}

TProbedSession::~TProbedSession() {
    Record->Destroyed = true;
}

void TProbedSession::DoRead() {
    PendingBeforeRead = ReceiveBuffer.size();
    TPOP3SO::DoRead();
    if (PendingSendBytes() > 0 && ReceiveBuffer.find("QUIT\r\n") != std::string::npos) {
        Record->QuitHeldBack = true;
    }
    Record->BytesTaken = Received;
}

// ---------------------------------------------------------------------------
// TSessionThread
// ---------------------------------------------------------------------------

TSessionThread::TSessionThread(plat::SocketHandle accepted, TLoginScript script,
                               std::shared_ptr<TSessionRecord> record)
    : Record(record) {
    auto body = [accepted, script = std::move(script), record]() {
        // The loop is ended through a window of the thread's own: the
        // session's window goes with the session, and with it anything still
        // queued for it.
        const plat::Window control = plat::CreateWindow(plat::DefWindowProc);
        record->ControlWindow = control;
        auto* session = new TProbedSession(record, script);
        // As the worker thread does: on finish the session is released (it
        // frees itself from a later message) and the loop ends after that.
        session->OnFinish = [record, control](TZSocket* sender, uint8_t reason) {
            record->FinishReason = reason;
            sender->Release();
            plat::PostMessage(control, plat::kMsgQuit, 0, 0);
        };
        session->StartOnSocket(accepted);
        plat::RunMessageLoop();
        // Only when the watchdog ended the loop before the session finished.
        if (!record->Destroyed) delete session;
        plat::DestroyWindow(control);
    };
    Thread = plat::Thread::Create(body, nullptr, false, false);
}

TSessionThread::~TSessionThread() {
    if (Thread == nullptr) return;
    if (!Thread->Wait(kWaitMs)) {
        // The session never finished: end its loop so the thread can go.
        const plat::Window window = Record->ControlWindow.load();
        if (window != 0) plat::PostMessage(window, plat::kMsgQuit, 0, 0);
        if (!Thread->Wait(kWaitMs)) {
            std::fprintf(stderr, "session thread does not end\n");
            std::abort();
        }
    }
    delete Thread;
}

bool TSessionThread::WaitEnded(uint32_t timeoutMs) {
    return Thread != nullptr && Thread->Wait(timeoutMs);
}

// ---------------------------------------------------------------------------
// TLoopbackClient
// ---------------------------------------------------------------------------

TLoopbackClient::~TLoopbackClient() {
    Close();
}

void TLoopbackClient::Close() {
    if (Socket != plat::kInvalidSocket) plat::CloseSocketHandle(Socket);
    Socket = plat::kInvalidSocket;
}

bool TLoopbackClient::Open(plat::SocketHandle& accepted, int sendBufferBytes) {
    plat::PrepareProcess();
    accepted = plat::kInvalidSocket;
    const uint32_t loopback = plat::ParseIPv4("127.0.0.1");
    const plat::SocketHandle listener = plat::OpenTcpSocket();
    if (listener == plat::kInvalidSocket) return false;
    bool ok = plat::BindSocket(listener, loopback, 0) && plat::ListenSocket(listener, 5);
    const uint16_t port = ok ? plat::LocalPort(listener) : 0;
    Socket = plat::OpenTcpSocket();
    ok = ok && port != 0 && Socket != plat::kInvalidSocket;
    if (ok && sendBufferBytes > 0) plat::SetSendBufferSize(Socket, sendBufferBytes);
    if (ok && !plat::ConnectSocket(Socket, loopback, plat::HostToNet16(port))) {
        ok = IsWouldBlock(plat::LastSocketError());
    }
    const auto deadline = DeadlineIn(kWaitMs);
    while (ok && accepted == plat::kInvalidSocket && Clock::now() < deadline) {
        accepted = plat::AcceptSocket(listener);
        if (accepted == plat::kInvalidSocket) Pause();
    }
    plat::CloseSocketHandle(listener);
    return ok && accepted != plat::kInvalidSocket;
}

bool TLoopbackClient::Send(const std::string& text) {
    size_t sent = 0;
    const auto deadline = DeadlineIn(kWaitMs);
    while (sent < text.size()) {
        const int n = plat::SendSocket(Socket, text.data() + sent, text.size() - sent);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && !IsWouldBlock(plat::LastSocketError()) &&
            plat::LastSocketError() != plat::kErrNotConn) {
            return false;
        }
        if (Clock::now() >= deadline) return false;
        Pause();
    }
    return true;
}

std::string TLoopbackClient::Read(size_t n) {
    std::string got;
    char buf[4096];
    const auto deadline = DeadlineIn(kWaitMs);
    while (got.size() < n && Clock::now() < deadline) {
        const size_t want = std::min(sizeof buf, n - got.size());
        const int r = plat::RecvSocket(Socket, buf, want);
        if (r > 0) {
            got.append(buf, static_cast<size_t>(r));
        } else if (r == 0 || !IsWouldBlock(plat::LastSocketError())) {
            break;
        } else {
            Pause();
        }
    }
    return got;
}

bool TLoopbackClient::ReadUntilClosed(std::string& rest) {
    char buf[4096];
    const auto deadline = DeadlineIn(kWaitMs);
    while (Clock::now() < deadline) {
        const int r = plat::RecvSocket(Socket, buf, sizeof buf);
        if (r > 0) {
            rest.append(buf, static_cast<size_t>(r));
        } else if (r == 0 || !IsWouldBlock(plat::LastSocketError())) {
            return true;
        } else {
            Pause();
        }
    }
    return false;
}

uint64_t TLoopbackClient::SendUntilRefused(const std::string& block, uint64_t total,
                                           bool& refused) {
    refused = false;
    uint64_t sent = 0;
    size_t offset = 0;  // into block
    char sink[4096];
    const auto deadline = DeadlineIn(4 * kWaitMs);
    while (sent < total && Clock::now() < deadline) {
        const size_t want = std::min<uint64_t>(block.size() - offset, total - sent);
        const int n = plat::SendSocket(Socket, block.data() + offset, want);
        if (n > 0) {
            sent += static_cast<uint64_t>(n);
            offset = (offset + static_cast<size_t>(n)) % block.size();
            continue;
        }
        if (n < 0 && !IsWouldBlock(plat::LastSocketError())) {
            refused = true;
            break;
        }
        // The peer may have closed without a reset yet: an end of stream on
        // our side says so too.
        const int r = plat::RecvSocket(Socket, sink, sizeof sink);
        if (r == 0 || (r < 0 && !IsWouldBlock(plat::LastSocketError()))) {
            refused = true;
            break;
        }
        Pause();
    }
    return sent;
}

// ---------------------------------------------------------------------------
// TPop3Pair
// ---------------------------------------------------------------------------

TPop3Pair::TPop3Pair(TLoginScript script, int sendBufferBytes) {
    plat::SocketHandle accepted = plat::kInvalidSocket;
    if (!Client.Open(accepted, sendBufferBytes)) {
        ADD_FAILURE() << "no loopback connection";
        if (accepted != plat::kInvalidSocket) plat::CloseSocketHandle(accepted);
        return;
    }
    Server = std::make_unique<TSessionThread>(accepted, std::move(script), Record);
}

TPop3Pair::~TPop3Pair() {
    Client.Close();
    Server.reset();
}

void TPop3Pair::ExpectGreeting() {
    const std::string greeting = "+OK Vazivod Ovida POP3 Service Ready\r\n";
    EXPECT_EQ(Client.Read(greeting.size()), greeting);
}

void TPop3Pair::Run(const std::vector<TStep>& steps) {
    for (size_t i = 0; i < steps.size(); ++i) {
        const TStep& step = steps[i];
        SCOPED_TRACE("step " + std::to_string(i) + ": " + step.Send);
        ASSERT_TRUE(Client.Send(step.Send));
        SentTotal += step.Send.size();
        if (!step.Expect.empty()) {
            ASSERT_EQ(Client.Read(step.Expect.size()), step.Expect);
            continue;
        }
        // No reply: the next step goes out only once the session has taken
        // this one, as a client waiting for replies would behave.
        const auto deadline = DeadlineIn(kWaitMs);
        while (Record->BytesTaken.load() < SentTotal && Clock::now() < deadline) Pause();
        ASSERT_GE(Record->BytesTaken.load(), SentTotal) << "the session did not read the step";
    }
}

void TPop3Pair::ExpectClosedWith(int reason) {
    std::string rest;
    EXPECT_TRUE(Client.ReadUntilClosed(rest)) << "the session did not close the connection";
    EXPECT_EQ(rest, "");
    ASSERT_TRUE(Server->WaitEnded());
    EXPECT_EQ(Record->FinishReason.load(), reason);
    EXPECT_TRUE(Record->Destroyed.load());
}

void TPop3Pair::CloseClientExpect(int reason) {
    Client.Close();
    ASSERT_TRUE(Server->WaitEnded());
    EXPECT_EQ(Record->FinishReason.load(), reason);
    EXPECT_TRUE(Record->Destroyed.load());
}

// ---------------------------------------------------------------------------
// Memory, log
// ---------------------------------------------------------------------------

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            std::istringstream fields(line.substr(6));
            long kib = -1;
            fields >> kib;
            return kib;
        }
    }
    return -1;
}

void StartLogCapture() {
    {
        std::lock_guard<std::mutex> lock(LogMutex);
        LogLines.clear();
    }
    SetLogCapture([](int, const std::string& text) {
        std::lock_guard<std::mutex> lock(LogMutex);
        LogLines.push_back(text);
    });
}

std::vector<std::string> CapturedLog() {
    std::lock_guard<std::mutex> lock(LogMutex);
    return LogLines;
}

void StopLogCapture() {
    SetLogCapture(nullptr);
}

}  // namespace pop3test
