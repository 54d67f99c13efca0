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
        std::vector<plat::IpAddress> found = plat::TakeLookupResults(lookup);
        SetError(static_cast<int32_t>(HighWord(lParam)));
        if (ErrorCode != 0) {
            return true;
        }
        // The all-ones IPv4 address is the no-address value: not a peer.
        std::erase(found, plat::IPv4Address(plat::kNoAddress));
        if (found.empty()) {
            throw EZError("Error resolving remote host");
        }
        Addresses = std::move(found);
        UseAddress(0);
        DoResolved();
        return true;
    }
    if (message == kMsgSocket && Handle != plat::kInvalidSocket &&
        wParam == static_cast<plat::WParam>(static_cast<uint32_t>(Handle))) {
        Touch();
        const int32_t hadError = ErrorCode;
        const auto error = static_cast<int32_t>(HighWord(lParam));
        // A refused or unreachable address is not yet the host's failure.
        if (LowWord(lParam) == plat::kEventConnect && error != 0 && TryNextAddress(error)) {
            return true;
        }
        SetError(error);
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
    if (reason == kReasonNetworkError && !ClosedNormally) {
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
    ClosedNormally = false;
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
    // The family of an address literal; a name's addresses are known only
    // later, and Connect opens the socket anew for an IPv6 one.
    plat::IpAddress literal;
    HandleFamily_ = SocketType == TSocketType::Tcp && plat::ParseIPv6(Host, literal)
                        ? plat::AddressFamily::IPv6
                        : plat::AddressFamily::IPv4;
    Handle =
        SocketType == TSocketType::Udp ? plat::OpenUdpSocket() : plat::OpenTcpSocket(HandleFamily_);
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
    plat::IpAddress v6;
    if (parsed != plat::kNoAddress || plat::ParseIPv6(Host, v6)) {
        Addresses = {parsed != plat::kNoAddress ? plat::IPv4Address(parsed) : v6};
        UseAddress(0);
        if (parsed != plat::kNoAddress) AddressText = Host;
        DoResolved();
        return;
    }
    if (LookupHandle != 0) {
        return;
    }
    Addresses.clear();
    AddressIndex = 0;
    if (Host.front() == '[') {
        // Brackets hold an IPv6 address and nothing else (RFC 3986): no
        // resolver would find such a name.
        SetError(plat::kErrHostNotFound);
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

void TZSocket::UseAddress(size_t index) {
    AddressIndex = index;
    const plat::IpAddress& address = Addresses[index];
    Address =
        address.Family == plat::AddressFamily::IPv4 ? plat::IPv4Of(address) : plat::kNoAddress;
    AddressText = plat::FormatAddress(address);
}

bool TZSocket::TryNextAddress(int32_t error) {
    if (SocketType != TSocketType::Tcp || State != kStateConnecting ||
        AddressIndex + 1 >= Addresses.size()) {
        return false;
    }
    WriteLog(4, ThreadPrefix() + GetName() + ": " + AddressText + " port " +
                    std::to_string(RemotePort) + ": " + WinSockErrorText(error) +
                    "; trying the next address of " + Host);
    UseAddress(AddressIndex + 1);
    if (ReopenFor(Addresses[AddressIndex].Family)) Connect();
    return true;
}

bool TZSocket::ReopenFor(plat::AddressFamily family) {
    // The socket before goes without a word: nothing was connected on it.
    if (Handle != plat::kInvalidSocket) plat::CloseSocketHandle(Handle);
    BaseEvents = 0;
    SelectedEvents = 0;
    HandleFamily_ = family;
    Handle = plat::OpenTcpSocket(family);
    if (Handle == plat::kInvalidSocket) {
        SetError(plat::LastSocketError());
        return false;
    }
    if (ReceiveBufferBytes != 0) plat::SetReceiveBufferSize(Handle, ReceiveBufferBytes);
    return true;
}

void TZSocket::Connect() {
    NoteClassName();
    Touch();
    if (Handle == plat::kInvalidSocket) {
        throw EZError("Invalid socket in Connect");
    }
    // A name's addresses are known only now: the socket opened before is
    // of the other family for an IPv6 (or, after a literal, IPv4) one.
    if (SocketType == TSocketType::Tcp && AddressIndex < Addresses.size() &&
        HandleFamily_ != Addresses[AddressIndex].Family &&
        !ReopenFor(Addresses[AddressIndex].Family)) {
        return;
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
        const plat::IpAddress target =
            AddressIndex < Addresses.size() ? Addresses[AddressIndex] : plat::IPv4Address(Address);
        ok = plat::ConnectSocket(Handle, target, plat::HostToNet16(RemotePort));
    } else {
        ok = plat::BindSocket(Handle, 0, 0);
    }
    if (!ok) {
        // An asynchronous connect reports would-block here; SetError ignores
        // it and the outcome arrives later as the connection event. A failure
        // at once (no route to an IPv6 address) moves on to the next address.
        const int error = plat::LastSocketError();
        if (error != plat::kErrWouldBlock && error != 0 && TryNextAddress(error)) {
            return;
        }
        SetError(error);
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
    HandleFamily_ = ListenAddress.Family;
    Handle = plat::OpenTcpSocket(HandleFamily_);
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
