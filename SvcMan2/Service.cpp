#include <algorithm>

#include "Option/Settings.h"
#include "POP3SO/MainWindow.h"
#include "POP3SO/POP3SO.h"
#include "SvcMan2/SvcMan2.h"
#include "platform/spare_descriptor.h"

std::atomic<int32_t> ConnectionCount{0};
plat::ManualResetEvent ServiceReadyEvent;
TMainThread* ServiceThread = nullptr;
TZSocket* ServiceListener = nullptr;
TThreadPool* ServicePool = nullptr;

namespace {

// The timer of the service thread's window that resumes accepting.
constexpr uintptr_t kResumeAcceptTimerId = 2;
constexpr uint32_t kAcceptPauseMs = 1000;

// Descriptors kept free for what is not a session (host lookups, the log, a
// settings save).
constexpr int32_t kDescriptorMargin = 16;

std::atomic<int32_t> portOverride{-1};
// Descriptors the process held with the listener up and no session yet.
int32_t baseDescriptors = 0;
std::atomic<uint16_t> listeningPort{0};
std::atomic<int32_t> listenError{0};
// The service thread while it runs; read on that thread only.
TMainThread* runningServiceThread = nullptr;
bool acceptPaused = false;

bool IsDescriptorShortage(int error) {
    // "Too many open files" (per process or system-wide) and "No buffer space".
    return error == 10024 || error == 10055;
}

// The process has no descriptor left for a pending connection, so accept
// fails while the connection stays queued and the listener keeps reporting
// it. The spare descriptor makes room to take the connection and close it;
// when even that fails, accepting pauses for a moment.
void ShedConnection(plat::SocketHandle listener, int error) {
    plat::ReleaseSpareDescriptor();
    const plat::SocketHandle handle = plat::AcceptSocket(listener);
    if (handle != plat::kInvalidSocket) {
        RefuseConnection(handle);
        WriteLog(3, ThreadPrefix() + "POP3 Server: connection closed: " + WinSockErrorText(error));
    }
    const bool held = plat::HoldSpareDescriptor();
    if ((handle != plat::kInvalidSocket && held) || ServiceListener == nullptr ||
        runningServiceThread == nullptr || acceptPaused)
        return;
    plat::AsyncSelect(listener, ServiceListener->Window, kMsgSocket, 0);
    acceptPaused =
        plat::SetTimer(runningServiceThread->Wnd.load(), kResumeAcceptTimerId, kAcceptPauseMs);
    if (!acceptPaused)
        plat::AsyncSelect(listener, ServiceListener->Window, kMsgSocket, plat::kEventAccept);
    WriteLog(3, ThreadPrefix() + "POP3 Server: accepting paused: " + WinSockErrorText(error));
}

// Every running session can still open what it will need (its connection to
// the web-mail service) if this one is served as well; otherwise the new
// connection is refused at once, and the running sessions keep theirs.
bool RoomForAnotherSession(plat::SocketHandle handle) {
    const uint64_t limit = plat::OpenFileSoftLimit();
    const uint64_t sessions = uint64_t(std::max(ConnectionCount.load(), 0)) + 1;
    const uint64_t needed =
        uint64_t(baseDescriptors) + kDescriptorMargin + kDescriptorsPerSession * sessions;
    return limit == 0 || (needed <= limit &&
                          uint64_t(handle) + kDescriptorsPerSession + kDescriptorMargin <= limit);
}

}  // namespace

void RefuseConnection(plat::SocketHandle handle) {
    // A fresh connection's send buffer is empty: the one line goes at once.
    plat::SendSocket(handle, kBusyReply, sizeof kBusyReply - 1);
    plat::CloseSocketHandle(handle);
}

void LogOpenFileLimits() {
    const plat::OpenFileLimits limits = plat::PreparedOpenFileLimits();
    if (limits.Hard == 0) return;  // a system without such a limit (Windows)
    WriteLog(4, "Open files: soft limit " + std::to_string(limits.SoftBefore) + ", hard limit " +
                    std::to_string(limits.Hard) + "; soft limit now " +
                    std::to_string(limits.Soft));
}

uint16_t ListenPortFor(int32_t pop3Port) {
    const auto port = uint16_t(uint32_t(pop3Port) & 0xFFFFu);
    return port != 0 ? port : kDefaultPOP3Port;
}

void SetListenPortOverride(int32_t port) {
    portOverride.store(port);
}

uint16_t ListeningPort() {
    return listeningPort.load();
}

int32_t LastListenError() {
    return listenError.load();
}

int32_t ConfiguredPortValue() {
    const int32_t forced = portOverride.load();
    return forced >= 0 ? forced : CurrentSettings()->POP3Port;
}

// ---------------------------------------------------------------------------
// The service thread
// ---------------------------------------------------------------------------

bool TMainThread::BeforeRun() {
    runningServiceThread = this;
    StartService();
    WriteLog(4, "------------------------------------------------------");
    WriteLog(4, "Service Main " + ThreadPrefix());
    return true;
}

void TMainThread::AfterRun() {
    StopService();
    runningServiceThread = nullptr;
}

void TMainThread::DoTimer() {
    if (!acceptPaused) return;
    plat::KillTimer(Wnd.load(), kResumeAcceptTimerId);
    acceptPaused = false;
    if (ServiceListener != nullptr && ServiceListener->Handle != plat::kInvalidSocket)
        plat::AsyncSelect(ServiceListener->Handle, ServiceListener->Window, kMsgSocket,
                          plat::kEventAccept);
}

void StartService() {
    if (ServiceListener != nullptr) return;
    ServicePool = new TThreadPool();
    TZSocket* listener = nullptr;
    try {
        listener = new TZSocket();
    } catch (...) {
        delete ServicePool;
        ServicePool = nullptr;
        throw;
    }
    ServiceListener = listener;
    listener->Name = "POP3 Server";
    listener->OnAccept = AcceptConnection;
    // The local machine alone unless remote use is switched on: the mail
    // client's password crosses this connection in clear text.
    listener->ListenAddress = CurrentSettings()->AllowRemote ? 0 : plat::ParseIPv4("127.0.0.1");
    plat::HoldSpareDescriptor();

    const int32_t forced = portOverride.load();
    const uint16_t port =
        forced >= 0 ? uint16_t(forced & 0xFFFF) : ListenPortFor(CurrentSettings()->POP3Port);
    listener->Listen(port);
    if (listener->Finished) {
        listenError.store(listener->ErrorCode);
        plat::PostMessage(MainWindow.load(), kMsgListenFailed, 0, 0);
        return;
    }
    listenError.store(0);
    listeningPort.store(plat::LocalPort(listener->Handle));
    baseDescriptors = std::max(plat::OpenDescriptorCount(), 0);
    ServiceReadyEvent.Set();
}

void StopService() {
    if (ServiceListener != nullptr) {
        // New connections are refused from here on; accepted ones are not
        // waited for: the pool tells their workers to stop.
        delete ServiceListener;
        ServiceListener = nullptr;
        delete ServicePool;
        ServicePool = nullptr;
    }
    if (acceptPaused && runningServiceThread != nullptr) {
        plat::KillTimer(runningServiceThread->Wnd.load(), kResumeAcceptTimerId);
        acceptPaused = false;
    }
    plat::ReleaseSpareDescriptor();
    listeningPort.store(0);
    ServiceReadyEvent.Reset();
}

void AcceptConnection(plat::SocketHandle listener) {
    const plat::SocketHandle handle = plat::AcceptSocket(listener);
    if (handle == plat::kInvalidSocket) {
        const int error = plat::LastSocketError();
        if (IsDescriptorShortage(error)) ShedConnection(listener, error);
        return;
    }
    if (ServicePool == nullptr) {
        plat::CloseSocketHandle(handle);
        return;
    }
    if (!RoomForAnotherSession(handle)) {
        RefuseConnection(handle);
        WriteLog(
            3, ThreadPrefix() + "POP3 Server: connection refused: no descriptors for another " +
                   "session (" + std::to_string(ConnectionCount.load()) +
                   " running, open-file limit " + std::to_string(plat::OpenFileSoftLimit()) + ")");
        return;
    }
    // Raised before the worker exists, so its decrement can never come first.
    ConnectionCount.fetch_add(1);
    if (TSocketThread::Create(ServicePool, false, handle, CreatePOP3Session) == nullptr) {
        RefuseConnection(handle);
        ConnectionCount.fetch_sub(1);
        WriteLog(3, ThreadPrefix() + "POP3 Server: no worker thread; connection closed");
    }
}

TZSocket* CreatePOP3Session(plat::SocketHandle handle) {
    return TPOP3SO::CreateOnSocket(handle);
}

// ---------------------------------------------------------------------------
// The user-interface side
// ---------------------------------------------------------------------------

bool StartServiceThread() {
    if (ServiceThread != nullptr) return true;
    auto* thread = new TMainThread();
    if (!thread->CreateThread(false)) {
        delete thread;
        WriteLog(3, "Service thread creation failed: the system refused another thread");
        return false;
    }
    ServiceThread = thread;
    thread->Resume();
    return true;
}

bool StopServiceThread() {
    if (ServiceThread != nullptr) {
        ServiceThread->Stop();
        ServiceThread->WaitForServicingSent(plat::kInfinite);
        delete ServiceThread;
        ServiceThread = nullptr;
    }
    WriteLog(4, "*********** Main Service Stopped *************");
    CloseLog();
    return true;
}
