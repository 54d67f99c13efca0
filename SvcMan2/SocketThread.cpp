#include "SvcMan2/SocketThread.h"

#include <algorithm>
#include <chrono>

#include "POP3SO/POP3SO.h"
#include "SvcMan2/SvcMan2.h"
#include "platform/signals.h"

namespace {

std::atomic<int32_t> workerTimerSeconds{kWorkerTimerSeconds};
std::atomic<int32_t> sessionTimeoutSeconds{kSessionTimeoutSeconds};
std::atomic<int32_t> liveWorkers{0};

// Rounds of ready messages handled after the loop, to let a released session
// free itself; each round ends early at a quit request.
constexpr int kDrainRounds = 4;

}  // namespace

void SetWorkerTiming(int32_t timerSeconds, int32_t timeoutSeconds) {
    workerTimerSeconds.store(timerSeconds);
    sessionTimeoutSeconds.store(timeoutSeconds);
}

int32_t LiveWorkerCount() {
    return liveWorkers.load();
}

bool WaitForWorkers(uint32_t timeoutMs) {
    // A worker's end brings no work to this queue, so look again every few
    // milliseconds. Real time, not the tick source: a test that holds the
    // ticks still must not make this wait forever.
    constexpr auto kPoll = std::chrono::milliseconds(10);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const auto none = [] { return LiveWorkerCount() == 0; };
    while (!none()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        const auto slice = std::min<std::chrono::steady_clock::duration>(kPoll, deadline - now);
        plat::ServeQueueUntil(
            -1, uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(slice).count()) + 1,
            none);
    }
    return true;
}

// ---------------------------------------------------------------------------
// TThreadPool
// ---------------------------------------------------------------------------

TThreadPool::TThreadPool() : Shared(std::make_shared<TShared>()) {}

TThreadPool::~TThreadPool() {
    std::lock_guard<std::recursive_mutex> lock(Shared->Lock);
    for (TSocketThread* thread : Shared->Workers) {
        thread->Pool = nullptr;
        thread->Stop();
    }
    Shared->Workers.clear();
}

void TThreadPool::Register(TSocketThread* thread) {
    std::lock_guard<std::recursive_mutex> lock(Shared->Lock);
    auto& workers = Shared->Workers;
    if (std::find(workers.begin(), workers.end(), thread) == workers.end())
        workers.push_back(thread);
}

void TThreadPool::Unregister(TSocketThread* thread) {
    std::lock_guard<std::recursive_mutex> lock(Shared->Lock);
    auto& workers = Shared->Workers;
    workers.erase(std::remove(workers.begin(), workers.end(), thread), workers.end());
}

size_t TThreadPool::Count() const {
    std::lock_guard<std::recursive_mutex> lock(Shared->Lock);
    return Shared->Workers.size();
}

// ---------------------------------------------------------------------------
// TSocketThread
// ---------------------------------------------------------------------------

TSocketThread::TSocketThread() {
    liveWorkers.fetch_add(1);
}

TSocketThread::~TSocketThread() {
    liveWorkers.fetch_sub(1);
}

TSocketThread* TSocketThread::Create(TThreadPool* pool, bool createSuspended,
                                     plat::SocketHandle handle, TSessionFactory factory) {
    auto* thread = new TSocketThread();
    if (!thread->CreateThread(true)) {
        delete thread;
        return nullptr;
    }
    thread->TimerInterval = workerTimerSeconds.load();
    thread->TimerEnabled = true;
    thread->poolShared_ = pool->Shared;
    thread->Pool = pool;
    pool->Register(thread);
    thread->SocketHandle = handle;
    thread->SessionFactory = std::move(factory);
    if (!createSuspended) thread->Resume();
    return thread;
}

void TSocketThread::Setup() {
    if (SessionFactory && Socket == nullptr) {
        handleGiven_ = true;
        Socket = SessionFactory(SocketHandle);
    }
    if (Socket == nullptr) {
        // Nobody took the connection: close it and end, rather than idle
        // with a counted connection that no session serves.
        handleGiven_ = false;
        Stop();
        return;
    }
    Socket->SetTimeout(sessionTimeoutSeconds.load());
    Socket->OnFinish = [this](TZSocket* sender, uint8_t reason) { SocketFinished(sender, reason); };
    WriteLog(
        4, ThreadPrefix() + "Add " + Socket->ClassName() + "; [" + Socket->GetPeerAddress() + "]");
    // The factory starts the session (attach, greeting) before the handler
    // above exists; a session that finished there, say on a client that
    // reset the connection at once, would finish no more and hold the
    // worker for good. It ends here as if it had finished just now.
    if (Socket->Finished) SocketFinished(Socket, Socket->Reason);
}

void TSocketThread::DoTimer() {
    if (Socket != nullptr && Socket->Window != 0)
        plat::PostMessage(Socket->Window, kMsgCheckTimeout, 0, 0);
}

void TSocketThread::SocketFinished(TZSocket* sender, uint8_t /*reason*/) {
    if (LoopEnded()) return;
    if (sender != nullptr) {
        const auto* session = dynamic_cast<const TPOP3SO*>(sender);
        const std::string description =
            session != nullptr ? session->PeerAddress : sender->GetPeerAddress();
        const std::string note = session != nullptr ? session->EndNote() : std::string();
        WriteLog(4, ThreadPrefix() + sender->ClassName() + " Stopped: " + description +
                        "; Reason: " + std::to_string(int(sender->Reason)) +
                        (note.empty() ? std::string() : "; " + note));
    }
    TZSocket* released = sender != nullptr ? sender : Socket;
    if (released != nullptr) {
        // The free request (kMsgRelease) goes to the session's window before
        // the quit request goes to ours, so the loop frees the session first.
        released->Release();
        releasePending_ = true;
    }
    Socket = nullptr;
    Stop();
}

void TSocketThread::FreeSession() {
    // A released session frees itself when its kMsgRelease arrives; a stop
    // from the pool may have ended the loop before that message came up.
    if (releasePending_) {
        releasePending_ = false;
        try {
            for (int round = 0; round < kDrainRounds && !plat::PumpPendingMessages(); ++round) {
            }
        } catch (const std::exception& e) {
            HandleException(e.what());
        } catch (...) {
            HandleException("Unknown exception");
        }
    }
    // A session that never finished (the pool let this thread go, or an
    // exception ended the loop) is freed here: its connection closes and its
    // row leaves the main window.
    if (Socket != nullptr) {
        Socket->OnFinish = nullptr;
        delete Socket;
        Socket = nullptr;
    }
}

void TSocketThread::ThreadEnding() {
    FreeSession();
    // The thread ended before a session took the connection (no window could
    // be made, or the factory made none: the process is short of
    // descriptors): the client is told, and the connection closed here.
    if (!handleGiven_ && SocketHandle != plat::kInvalidSocket) {
        RefuseConnection(SocketHandle);
        SocketHandle = plat::kInvalidSocket;
    }
    // Every worker was counted by the acceptor before it was made; each one
    // gives its count back exactly once, here.
    ConnectionCount.fetch_sub(1);
    {
        std::lock_guard<std::recursive_mutex> lock(poolShared_->Lock);
        if (Pool != nullptr) Pool->Unregister(this);
    }
    WriteLog(4, ThreadPrefix() + "Terminated.");
}
