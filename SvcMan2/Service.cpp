#include <algorithm>

#include "Option/Settings.h"
#include "POP3SO/MainWindow.h"
#include "POP3SO/POP3SO.h"
#include "SMTP/SMTPSO.h"
#include "SvcMan2/SvcMan2.h"
#include "platform/spare_descriptor.h"

std::atomic<int32_t> ConnectionCount{0};
plat::ManualResetEvent ServiceReadyEvent;
TMainThread* ServiceThread = nullptr;
TZSocket* ServiceListener = nullptr;
TZSocket* ServiceListener6 = nullptr;
TThreadPool* ServicePool = nullptr;
TZSocket* SmtpListener = nullptr;
TZSocket* SmtpListener6 = nullptr;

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
std::atomic<int32_t> smtpPortOverride{-1};
std::atomic<uint16_t> smtpListeningPort{0};
std::atomic<int32_t> smtpListenError{0};
// The service thread while it runs; read on that thread only.
TMainThread* runningServiceThread = nullptr;
bool acceptPaused = false;

// A port picked by the system for IPv4 may be held by another program on
// IPv6: the pick is tried again this many times.
constexpr int kFreePortAttempts = 8;
// Binding a port the user may not have (below 1024 without privilege).
constexpr int32_t kErrAccessDenied = 10013;

// The errors of binding an IPv6 address on a machine without IPv6 (the
// family is not there, or ::1 is not configured).
bool IsNoIPv6(int error) {
    return error == 10043 || error == 10046 || error == 10047 || error == 10049;
}

// The IPv6 listener's log lines name it apart from the IPv4 one.
TZSocket* NewListener(const plat::IpAddress& address) {
    auto* listener = new TZSocket();
    listener->Name =
        address.Family == plat::AddressFamily::IPv6 ? "POP3 Server IPv6" : "POP3 Server";
    listener->OnAccept = AcceptConnection;
    listener->ListenAddress = address;
    return listener;
}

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
    if ((handle != plat::kInvalidSocket && held) || runningServiceThread == nullptr || acceptPaused)
        return;
    acceptPaused =
        plat::SetTimer(runningServiceThread->Wnd.load(), kResumeAcceptTimerId, kAcceptPauseMs);
    if (!acceptPaused) return;
    // Both listeners pause: the shortage is the process's, not one family's.
    for (TZSocket* paused : {ServiceListener, ServiceListener6, SmtpListener, SmtpListener6})
        if (paused != nullptr && paused->Handle != plat::kInvalidSocket)
            plat::AsyncSelect(paused->Handle, paused->Window, kMsgSocket, 0);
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

void RefuseConnection(plat::SocketHandle handle, std::string_view reply) {
    // A fresh connection's send buffer is empty: the one line goes at once.
    plat::SendSocket(handle, reply.data(), reply.size());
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
    for (TZSocket* listener : {ServiceListener, ServiceListener6, SmtpListener, SmtpListener6})
        if (listener != nullptr && listener->Handle != plat::kInvalidSocket)
            plat::AsyncSelect(listener->Handle, listener->Window, kMsgSocket, plat::kEventAccept);
}

namespace {

TZSocket* NewSmtpListener(const plat::IpAddress& address) {
    auto* listener = new TZSocket();
    listener->Name =
        address.Family == plat::AddressFamily::IPv6 ? "SMTP Server IPv6" : "SMTP Server";
    listener->OnAccept = AcceptSmtpConnection;
    listener->ListenAddress = address;
    return listener;
}

void CloseSmtpListeners() {
    delete SmtpListener;
    SmtpListener = nullptr;
    delete SmtpListener6;
    SmtpListener6 = nullptr;
}

// Both families on one port, as for POP3; the error of the failure, or 0.
int32_t ListenSmtpOn(uint16_t port, bool remote) {
    const auto addressOf = [remote](plat::AddressFamily family) {
        return remote ? plat::AnyAddress(family) : plat::LoopbackAddress(family);
    };
    SmtpListener = NewSmtpListener(addressOf(plat::AddressFamily::IPv4));
    SmtpListener->Listen(port);
    if (SmtpListener->Finished) {
        const int32_t error = SmtpListener->ErrorCode;
        CloseSmtpListeners();
        return error;
    }
    SmtpListener6 = NewSmtpListener(addressOf(plat::AddressFamily::IPv6));
    SmtpListener6->Listen(plat::LocalPort(SmtpListener->Handle));
    if (!SmtpListener6->Finished) return 0;
    const int32_t error = SmtpListener6->ErrorCode;
    delete SmtpListener6;
    SmtpListener6 = nullptr;
    if (IsNoIPv6(error)) return 0;
    CloseSmtpListeners();
    return error;
}

// The SMTP port beside the POP3 one. Its failure leaves the POP3 service
// up: it is logged and kept for SmtpListenError.
void StartSmtpListener() {
    const int32_t forced = smtpPortOverride.load();
    const int32_t configured = CurrentSettings()->SMTPPort;
    const bool fromSettings = forced < 0;
    const uint16_t port = uint16_t((fromSettings ? configured : forced) & 0xFFFF);
    smtpListeningPort.store(0);
    smtpListenError.store(0);
    // 0, in the settings or on the command line, switches the SMTP service
    // off (tests and scripts that want no SMTP say so, now that 25 is the
    // default).
    if (port == 0) return;
    const bool remote = CurrentSettings()->AllowRemote;
    int32_t error = ListenSmtpOn(port, remote);
    if (error == kErrAccessDenied && fromSettings && port == kDefaultSMTPPort) {
        // An ordinary user may not listen on 25: the usual unprivileged
        // submission port instead, at once.
        WriteLog(3, ThreadPrefix() + "SMTP Server: port 25 needs privilege; trying port " +
                        std::to_string(kUnprivilegedSMTPPort));
        error = ListenSmtpOn(kUnprivilegedSMTPPort, remote);
    }
    if (error != 0) {
        smtpListenError.store(error);
        WriteLog(3, ThreadPrefix() + "SMTP Server: not listening: " + WinSockErrorText(error));
        return;
    }
    smtpListeningPort.store(plat::LocalPort(SmtpListener->Handle));
}

}  // namespace

void StartService() {
    if (ServiceListener != nullptr) return;
    ServicePool = new TThreadPool();
    // The local machine alone unless remote use is switched on: the mail
    // client's password crosses this connection in clear text.
    const bool remote = CurrentSettings()->AllowRemote;
    const auto addressOf = [remote](plat::AddressFamily family) {
        return remote ? plat::AnyAddress(family) : plat::LoopbackAddress(family);
    };
    try {
        ServiceListener = NewListener(addressOf(plat::AddressFamily::IPv4));
    } catch (...) {
        delete ServicePool;
        ServicePool = nullptr;
        throw;
    }
    plat::HoldSpareDescriptor();

    const int32_t forced = portOverride.load();
    const uint16_t port =
        forced >= 0 ? uint16_t(forced & 0xFFFF) : ListenPortFor(CurrentSettings()->POP3Port);
    // IPv4 first, then IPv6 on the same port. A client that finds "localhost"
    // at ::1 first is served there; a machine without IPv6 is served on IPv4.
    int32_t failure = 0;
    for (int attempt = 1;; ++attempt) {
        ServiceListener->Listen(port);
        if (ServiceListener->Finished) {
            failure = ServiceListener->ErrorCode;
            break;
        }
        ServiceListener6 = NewListener(addressOf(plat::AddressFamily::IPv6));
        ServiceListener6->Listen(plat::LocalPort(ServiceListener->Handle));
        if (!ServiceListener6->Finished) break;
        const int32_t error = ServiceListener6->ErrorCode;
        delete ServiceListener6;
        ServiceListener6 = nullptr;
        if (IsNoIPv6(error)) {
            WriteLog(3, ThreadPrefix() + "POP3 Server: no IPv6 here (" + WinSockErrorText(error) +
                            "); listening on IPv4 alone");
            break;
        }
        // Taken on IPv6 (or refused there otherwise): the service does not
        // listen on IPv4 alone either, as with a port taken there. A port the
        // system picked is picked again.
        delete ServiceListener;
        ServiceListener = NewListener(addressOf(plat::AddressFamily::IPv4));
        if (port != 0 || error != plat::kErrAddrInUse || attempt == kFreePortAttempts) {
            failure = error;
            break;
        }
    }
    if (failure != 0) {
        listenError.store(failure);
        plat::PostMessage(MainWindow.load(), kMsgListenFailed, 0, 0);
        return;
    }
    listenError.store(0);
    listeningPort.store(plat::LocalPort(ServiceListener->Handle));
    StartSmtpListener();
    baseDescriptors = std::max(plat::OpenDescriptorCount(), 0);
    ServiceReadyEvent.Set();
}

void StopService() {
    CloseSmtpListeners();
    smtpListeningPort.store(0);
    if (ServiceListener != nullptr) {
        // New connections are refused from here on; accepted ones are not
        // waited for: the pool tells their workers to stop.
        delete ServiceListener;
        ServiceListener = nullptr;
        delete ServiceListener6;
        ServiceListener6 = nullptr;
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

namespace {

void AcceptFor(plat::SocketHandle listener, const char* name, std::string_view busyReply,
               TSessionFactory factory) {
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
        RefuseConnection(handle, busyReply);
        WriteLog(3, ThreadPrefix() + name + ": connection refused: no descriptors for another " +
                        "session (" + std::to_string(ConnectionCount.load()) +
                        " running, open-file limit " + std::to_string(plat::OpenFileSoftLimit()) +
                        ")");
        return;
    }
    // Raised before the worker exists, so its decrement can never come first.
    ConnectionCount.fetch_add(1);
    if (TSocketThread::Create(ServicePool, false, handle, std::move(factory)) == nullptr) {
        RefuseConnection(handle, busyReply);
        ConnectionCount.fetch_sub(1);
        WriteLog(3, ThreadPrefix() + name + ": no worker thread; connection closed");
    }
}

}  // namespace

void AcceptConnection(plat::SocketHandle listener) {
    AcceptFor(listener, "POP3 Server", kBusyReply, CreatePOP3Session);
}

void AcceptSmtpConnection(plat::SocketHandle listener) {
    AcceptFor(listener, "SMTP Server", kSmtpBusyReply, CreateSMTPSession);
}

TZSocket* CreateSMTPSession(plat::SocketHandle handle) {
    return TSMTPSO::CreateOnSocket(handle);
}

void SetSmtpPortOverride(int32_t port) {
    smtpPortOverride.store(port);
}

uint16_t SmtpListeningPort() {
    return smtpListeningPort.load();
}

int32_t SmtpListenError() {
    return smtpListenError.load();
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
