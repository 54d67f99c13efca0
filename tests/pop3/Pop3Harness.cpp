#include "tests/pop3/Pop3Harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ZSocket/ZSocket.h"
#include "tests/common/Wait.h"

namespace pop3test {

namespace {

// The messages the scripted mail side posts to itself to answer later.
constexpr uint32_t kMsgLoginDone = plat::kMsgUser + 300;
constexpr uint32_t kMsgFetchDone = plat::kMsgUser + 301;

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
    FetchIndex = IndexOf(href);
    Record->AddCall(call + " " + std::to_string(FetchIndex));
    if (Script.Fetch != TFetchOutcome::Silent) {
        plat::PostMessage(CompletionWindow, kMsgFetchDone, 0, 0);
    }
}

void TScriptedMail::FinishFetch() {
    const auto own = Script.MessagePieces.find(FetchIndex);
    const std::vector<std::string>& pieces =
        own != Script.MessagePieces.end() ? own->second : Script.FetchPieces;
    for (std::string piece : pieces) Session.SendMessageData(piece);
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
    Record->SessionWindow = Window;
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
    NoteState();
}

void TProbedSession::DoWrite() {
    TPOP3SO::DoWrite();
    NoteState();
}

void TProbedSession::NoteState() {
    const bool held = IsReadingHeld();
    Record->HeldNow = held;
    if (held) Record->ReadingHeld = true;
    const size_t pending = PendingSendBytes();
    if (pending > Record->MaxPendingOutput.load()) Record->MaxPendingOutput = pending;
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
// TPop3Pair
// ---------------------------------------------------------------------------

TPop3Pair::TPop3Pair(TLoginScript script, int sendBufferBytes, int replyBufferBytes) {
    plat::SocketHandle accepted = plat::kInvalidSocket;
    if (!Client.OpenPair(accepted, sendBufferBytes)) {
        ADD_FAILURE() << "no loopback connection";
        if (accepted != plat::kInvalidSocket) plat::CloseSocketHandle(accepted);
        return;
    }
    // Only the send side: a receive buffer made smaller once the window has
    // been offered drops what arrives and stalls the connection.
    if (replyBufferBytes > 0) {
        EXPECT_TRUE(plat::SetSendBufferSize(accepted, replyBufferBytes));
    }
    Server = std::make_unique<TSessionThread>(accepted, std::move(script), Record);
}

TPop3Pair::~TPop3Pair() {
    Client.Close();
    Server.reset();
}

void TPop3Pair::ExpectGreeting() {
    const std::string greeting = "+OK Vazivod Ovida POP3 Service Ready\r\n";
    EXPECT_EQ(Client.Read(greeting.size(), kWaitMs), greeting);
}

void TPop3Pair::Run(const std::vector<TStep>& steps) {
    for (size_t i = 0; i < steps.size(); ++i) {
        const TStep& step = steps[i];
        SCOPED_TRACE("step " + std::to_string(i) + ": " + step.Send);
        ASSERT_TRUE(Client.Send(step.Send, kWaitMs));
        SentTotal += step.Send.size();
        if (!step.Expect.empty()) {
            ASSERT_EQ(Client.Read(step.Expect.size(), kWaitMs), step.Expect);
            continue;
        }
        // No reply: the next step goes out only once the session has taken
        // this one, as a client waiting for replies would behave.
        testutil::WaitUntil([&] { return Record->BytesTaken.load() >= SentTotal; }, kWaitMs);
        ASSERT_GE(Record->BytesTaken.load(), SentTotal) << "the session did not read the step";
    }
}

void TPop3Pair::ExpectClosedWith(int reason) {
    std::string rest;
    EXPECT_TRUE(Client.ReadUntilClosed(rest, kWaitMs))
        << "the session did not close the connection";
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

bool TPop3Pair::FloodUntilHeld(const std::string& data, uint64_t& sent, uint32_t timeoutMs) {
    bool refused = false;
    const bool held = testutil::WaitUntil(
        [&] {
            bool blocked = false;
            while (sent < data.size()) {
                const size_t want = std::min<uint64_t>(data.size() - sent, 64 * 1024);
                const int n = plat::SendSocket(Client.Handle(), data.data() + sent, want);
                if (n > 0) {
                    sent += static_cast<uint64_t>(n);
                    continue;
                }
                if (n < 0 && plat::LastSocketError() != plat::kErrWouldBlock) refused = true;
                blocked = true;
                break;
            }
            // The system takes no more, and the session reads no more.
            return refused || sent == data.size() || (blocked && Record->HeldNow.load());
        },
        timeoutMs);
    return held && !refused;
}

bool TPop3Pair::SendWhileReading(const std::string& data, uint64_t& sent, std::string& replies,
                                 uint32_t timeoutMs) {
    bool failed = false;
    const bool done = testutil::WaitUntil(
        [&] {
            char buf[65536];
            for (;;) {
                const int got = plat::RecvSocket(Client.Handle(), buf, sizeof buf);
                if (got > 0) {
                    replies.append(buf, static_cast<size_t>(got));
                    continue;
                }
                if (got == 0 || plat::LastSocketError() != plat::kErrWouldBlock) failed = true;
                break;
            }
            while (!failed && sent < data.size()) {
                const size_t want = std::min<uint64_t>(data.size() - sent, 64 * 1024);
                const int n = plat::SendSocket(Client.Handle(), data.data() + sent, want);
                if (n <= 0) {
                    if (n < 0 && plat::LastSocketError() != plat::kErrWouldBlock) failed = true;
                    break;
                }
                sent += static_cast<uint64_t>(n);
            }
            return failed || sent == data.size();
        },
        timeoutMs);
    return done && !failed;
}

void TPop3Pair::CheckTimeoutNow() {
    const plat::Window window = Record->SessionWindow.load();
    ASSERT_NE(window, 0u);
    plat::PostMessage(window, kMsgCheckTimeout, 0, 0);
}

// ---------------------------------------------------------------------------
// Memory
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

}  // namespace pop3test
