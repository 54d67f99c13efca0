// TZSocket: construction, the notification window and its dispatch, the
// error chain, finishing, and the socket's life: start, connect, listen,
// attach and close. Reading, sending and the time-out are in ZSocketIO.cpp.
#include "ZSocket/ZSocket.h"

namespace {

// Codes published through OnStatus.
constexpr uint8_t kProgressResolving = 2;
constexpr uint8_t kProgressConnecting = 3;

uint32_t HighWord(plat::LParam lParam) {
    return static_cast<uint32_t>((static_cast<uint64_t>(lParam) >> 16) & 0xFFFFu);
}

uint32_t LowWord(plat::LParam lParam) {
    return static_cast<uint32_t>(static_cast<uint64_t>(lParam) & 0xFFFFu);
}

// Events are called through a copy: a handler may clear or replace the very
// member it was called through (Release clears OnFinish from inside OnFinish).
template <typename F, typename... Args>
void Fire(const F& event, Args&&... args) {
    if (event) {
        F copy = event;
        copy(std::forward<Args>(args)...);
    }
}

}  // namespace

struct TZSocket::Binding {
    TZSocket* Object = nullptr;
};

TZSocket::TZSocket() : Binding_(std::make_shared<Binding>()) {
    Binding_->Object = this;
    SocketType = TSocketType::Tcp;
    Handle = plat::kInvalidSocket;
    Timeout = 120;
    State = kStateIniting;
    // The window procedure holds the binding, not the object: it can tell a
    // message that arrives after the object is gone.
    std::shared_ptr<Binding> binding = Binding_;
    Window =
        plat::CreateWindow([binding](plat::Window window, uint32_t message, plat::WParam wParam,
                                     plat::LParam lParam) -> plat::LResult {
            // A copy, so the binding outlives a handler that frees the object
            // (and with it the window and this procedure).
            std::shared_ptr<Binding> keep = binding;
            TZSocket* object = keep->Object;
            if (object != nullptr && object->HandleMessage(message, wParam, lParam)) {
                return 0;
            }
            return plat::DefWindowProc(window, message, wParam, lParam);
        });
    Touch();
    WinSockStartup();
}

TZSocket::~TZSocket() {
    OnFinish = nullptr;
    CloseSocket();
    Binding_->Object = nullptr;
    if (Window != 0) {
        plat::DestroyWindow(Window);
        Window = 0;
    }
    WriteLog(4,
             ThreadPrefix() + (Name.empty() ? std::string(KnownClassName_) : Name) + " Destroyed");
}

bool TZSocket::HandleMessage(uint32_t message, plat::WParam wParam, plat::LParam lParam) {
    NoteClassName();
    if (message == kMsgCheckTimeout) {
        CheckTimeout();
        return true;
    }
    if (message == kMsgRelease) {
        delete this;
        return true;
    }
    if (message == kMsgLookup && LookupHandle != 0 && wParam == LookupHandle) {
        const uint32_t lookup = LookupHandle;
        Touch();
        LookupHandle = 0;
        const uint32_t found = plat::TakeLookupResult(lookup);
        SetError(static_cast<int32_t>(HighWord(lParam)));
        if (ErrorCode != 0) {
            return true;
        }
        AddressText = plat::FormatIPv4(found);
        Address = plat::ParseIPv4(AddressText);
        if (Address == plat::kNoAddress) {
            throw EZError("Error resolving remote host");
        }
        DoResolved();
        return true;
    }
    if (message == kMsgSocket && Handle != plat::kInvalidSocket &&
        wParam == static_cast<plat::WParam>(static_cast<uint32_t>(Handle))) {
        Touch();
        const int32_t hadError = ErrorCode;
        SetError(static_cast<int32_t>(HighWord(lParam)));
        if (ErrorCode != 0) {
            // A new error has already run the chain inside SetError; an older
            // one is taken up again.
            if (hadError != 0) {
                CheckError();
            }
            return true;
        }
        struct EventSlot {
            uint32_t event;
            void (TZSocket::*handler)();
        };
        static constexpr EventSlot kEventSlots[] = {
            {plat::kEventRead, &TZSocket::DoRead},     {plat::kEventWrite, &TZSocket::DoWrite},
            {plat::kEventAccept, &TZSocket::DoAccept}, {plat::kEventConnect, &TZSocket::DoConnect},
            {plat::kEventClose, &TZSocket::DoClose},
        };
        const uint32_t event = LowWord(lParam);
        for (const EventSlot& slot : kEventSlots) {
            if (slot.event == event) {
                (this->*slot.handler)();
                break;
            }
        }
        return true;
    }
    if (message == kMsgTransport) {
        TakeTransportEvent(wParam, lParam);
        return true;
    }
    if (message == kMsgSentInBackground) {
        TakeBackgroundReport(wParam);
        return true;
    }
    if (message == kMsgIdle) {
        Idle();
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Error chain and finishing
// ---------------------------------------------------------------------------

void TZSocket::SetError(int32_t code) {
    if (code == 0 || code == plat::kErrWouldBlock) {
        return;
    }
    ErrorCode = code;
    CheckError();
}

bool TZSocket::CheckError() {
    if (ErrorCode == 0) {
        return false;
    }
    HandleError(ErrorCode);
    Finish(kReasonNetworkError);
    return true;
}

void TZSocket::HandleError(int32_t code) {
    Disconnect();
    Fire(OnError, this, code);
}

void TZSocket::Finish(uint8_t reason) {
    NoteClassName();
    if (Finished) {
        return;
    }
    Reason = reason;
    Finished = true;
    if (reason == kReasonNetworkError) {
        WriteLog(4, ThreadPrefix() + GetName() + ": " + GetStatusText(kReasonNetworkError));
    }
    Fire(OnFinish, this, reason);
}

std::string TZSocket::GetStatusText(uint8_t reason) const {
    std::string text = std::string("Status: ") + StateText(State) +
                       "; Reason: " + ReasonText(reason) + "; Host: " + Host;
    if (reason == kReasonCompleted) {
        text += "; Succeed.";
    } else if (reason == kReasonNetworkError) {
        text += "; Socket error: " + WinSockErrorText(ErrorCode);
    }
    return text;
}

std::string TZSocket::GetName() const {
    return Name.empty() ? std::string(ClassName()) : Name;
}

void TZSocket::Touch() {
    LastActivity = plat::TickCount();
}

void TZSocket::Reset() {
    Finished = false;
    Reason = kReasonNone;
    if (ByteCount != 0) {
        ByteCount = 0;
        Fire(OnProgress, this);
    }
    ErrorCode = 0;
    Touch();
    if (LookupHandle != 0) {
        plat::CancelLookup(LookupHandle);
    }
    LookupHandle = 0;
}

void TZSocket::Abort() {
    CloseSocket();
    Finish(kReasonCancel);
}

void TZSocket::DoTimeout() {
    Finish(kReasonTimeout);
}

void TZSocket::DoResolved() {
    Fire(OnResolved, this);
}

void TZSocket::DoConnect() {
    State = kStateConnected;
    Fire(OnConnect, this);
}

void TZSocket::DoClose() {
    WriteLog(4, ThreadPrefix() + "Socket disconnected: " + ClassName());
    Finish(kReasonNetworkError);
}

void TZSocket::DoAccept() {
    Fire(OnAccept, Handle);
}

void TZSocket::Release() {
    NoteClassName();
    if (Window == 0) {
        return;
    }
    OnFinish = nullptr;
    plat::PostMessage(Window, kMsgRelease, 0, 0);
}

std::string TZSocket::GetPeerAddress() const {
    if (Handle == plat::kInvalidSocket) {
        return std::string();
    }
    return plat::PeerAddress(Handle);
}

// ---------------------------------------------------------------------------
// Client start and connection
// ---------------------------------------------------------------------------

void TZSocket::Start() {
    NoteClassName();
    Touch();
    ByteCount = 0;
    Fire(OnProgress, this);
    ProgressStatus = kProgressResolving;
    Fire(OnStatus, this, 0);
    Fire(OnInfo, this, Host);
    ResolvePort();
    OpenSocket();
    State = kStateResolving;
    ResolveHost();
}

void TZSocket::ResolvePort() {
    if (RemotePort != 0) {
        return;
    }
    const uint16_t found = Service.empty() ? 0 : plat::ServicePort(Service);
    RemotePort = found != 0 ? found : Port;
}

void TZSocket::OpenSocket() {
    ErrorCode = 0;
    if (Handle != plat::kInvalidSocket) {
        CloseSocket();
    }
    Handle = SocketType == TSocketType::Udp ? plat::OpenUdpSocket() : plat::OpenTcpSocket();
    if (Handle == plat::kInvalidSocket) {
        Finish(kReasonNetworkError);
        WriteLog(3, "WinSock.Socket failed");
        return;
    }
    // A size the kernel refuses leaves its own: the connection works either way.
    if (ReceiveBufferBytes != 0) plat::SetReceiveBufferSize(Handle, ReceiveBufferBytes);
}

void TZSocket::ResolveHost() {
    if (Host.empty()) {
        throw EZError("Server name not set");
    }
    const uint32_t parsed = plat::ParseIPv4(Host);
    if (parsed != plat::kNoAddress) {
        Address = parsed;
        AddressText = Host;
        DoResolved();
        return;
    }
    if (LookupHandle != 0) {
        return;
    }
    Address = plat::kNoAddress;
    LookupHandle = plat::AsyncGetHostByName(Window, kMsgLookup, Host);
    if (LookupHandle == 0) {
        const int error = plat::LastSocketError();
        // A lookup that cannot start must not leave the socket waiting for an
        // answer that never comes.
        SetError(error != 0 ? error : 11003);
    }
    CheckError();
}

void TZSocket::Connect() {
    NoteClassName();
    Touch();
    if (Handle == plat::kInvalidSocket) {
        throw EZError("Invalid socket in Connect");
    }
    BaseEvents = plat::kEventRead | plat::kEventConnect | plat::kEventClose;
    if (!SelectEvents(ClientEvents())) {
        return;
    }
    ProgressStatus = kProgressConnecting;
    State = kStateConnecting;
    Fire(OnStatus, this, 0);
    Fire(OnInfo, this, AddressText + ": " + std::to_string(RemotePort));
    bool ok;
    if (SocketType == TSocketType::Tcp) {
        ok = plat::ConnectSocket(Handle, Address, plat::HostToNet16(RemotePort));
    } else {
        ok = plat::BindSocket(Handle, 0, 0);
    }
    if (!ok) {
        // An asynchronous connect reports would-block here; SetError ignores
        // it and the outcome arrives later as the connection event.
        SetError(plat::LastSocketError());
    }
    if (ErrorCode == 0 && SocketType == TSocketType::Udp) {
        DoConnect();
    }
}

uint32_t TZSocket::ClientEvents() const {
    return plat::kEventRead | plat::kEventConnect | plat::kEventClose |
           (IsOutputPending() || TransportWantsWrite() ? plat::kEventWrite : 0);
}

bool TZSocket::SelectEvents(uint32_t events) {
    if (!plat::AsyncSelect(Handle, Window, kMsgSocket, events)) {
        SetError(plat::LastSocketError());
        return ErrorCode == 0;
    }
    SelectedEvents = events;
    return true;
}

// ---------------------------------------------------------------------------
// Server sockets and closing
// ---------------------------------------------------------------------------

// Linux keeps a small backlog (such as 5) literally and drops the connection
// attempts beyond it, which the clients then retry only after one second or
// more; a burst of mail clients (or a thousand of them) would stall for
// minutes. The kernel caps this value at its own limit.
constexpr int kListenBacklog = 1024;

void TZSocket::Listen(uint16_t port) {
    NoteClassName();
    // A failed step runs the error chain through SetError (which closes the
    // new handle and finishes with reason 3) and ends here.
    Handle = plat::OpenTcpSocket();
    if (Handle == plat::kInvalidSocket) {
        SetError(plat::LastSocketError());
        return;
    }
    BaseEvents = 0;
    if (!plat::BindSocket(Handle, ListenAddress, plat::HostToNet16(port)) ||
        !plat::AsyncSelect(Handle, Window, kMsgSocket, plat::kEventAccept) ||
        !plat::ListenSocket(Handle, kListenBacklog)) {
        SetError(plat::LastSocketError());
        return;
    }
    SelectedEvents = plat::kEventAccept;
}

void TZSocket::AttachSocket(plat::SocketHandle handle) {
    NoteClassName();
    if (Handle != plat::kInvalidSocket) {
        CloseSocket();
    }
    Handle = handle;
    BaseEvents = plat::kEventRead | plat::kEventWrite | plat::kEventConnect | plat::kEventClose;
    SelectEvents(BaseEvents);
}

void TZSocket::CloseSocket() {
    if (LookupHandle != 0) {
        plat::CancelLookup(LookupHandle);
        LookupHandle = 0;
    }
    if (Handle != plat::kInvalidSocket) {
        StopWriter();
        EndTransport();
        // Shutdown fails on a socket that never connected; only the close counts.
        plat::ShutdownSocket(Handle);
        if (plat::CloseSocketHandle(Handle)) {
            Handle = plat::kInvalidSocket;
            BaseEvents = 0;
            SelectedEvents = 0;
        } else {
            WriteLog(3, "CloseSocket failed");
        }
    }
    State = kStateClosed;
}

void TZSocket::Disconnect() {
    if (LookupHandle != 0) {
        plat::CancelLookup(LookupHandle);
        LookupHandle = 0;
    }
    if (Handle != plat::kInvalidSocket) {
        StopWriter();
        EndTransport();
        plat::CloseSocketHandle(Handle);
        Handle = plat::kInvalidSocket;
        BaseEvents = 0;
        SelectedEvents = 0;
        DoClose();
    }
}
