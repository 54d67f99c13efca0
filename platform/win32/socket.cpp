// Sockets on WinSock, their notifications through WSAAsyncSelect itself, the
// resolver call, a reset close.
#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform/abort_socket.h"
#include "platform/platform.h"
#include "platform/system_internal.h"
#include "platform/win32/windows_api.h"

namespace plat {
namespace {

thread_local int tlsLastError = 0;

// Where the calling thread's sockets send their notifications. A handle's
// number comes back soon after a close, so what is still queued for a
// closed socket is taken back at its close: it would otherwise reach the
// next socket with that number.
struct Notifications {
    HWND window;
    UINT message;
};
// Process-wide and never freed: a socket may be closed while its thread
// ends, after that thread's own variables are gone.
struct TNotificationList {
    std::mutex mutex;
    std::unordered_map<SOCKET, Notifications> bySocket;
};
TNotificationList& NotificationList() {
    static TNotificationList* list = new TNotificationList;
    return *list;
}

// WinSock is started once, by the first call that needs it, and stays.
bool StartWinSock() {
    static const bool started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

SOCKET Native(SocketHandle s) {
    return static_cast<SOCKET>(static_cast<uint32_t>(s));
}

int Fail() {
    detail::SetLastError(WSAGetLastError());
    return -1;
}

void NoDelay(SOCKET s) {
    // Replies and requests are small writes answered by the peer; Nagle's
    // delay only adds latency here.
    BOOL one = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

SocketHandle OpenSocket(int family, int type, int protocol) {
    if (!StartWinSock()) {
        detail::SetLastError(WSASYSNOTREADY);
        return kInvalidSocket;
    }
    SOCKET s = WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return Fail();
    u_long nonBlocking = 1;
    if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
        Fail();
        closesocket(s);
        return kInvalidSocket;
    }
    return static_cast<SocketHandle>(s);
}

// An address and port as the socket calls take them.
struct SocketAddress {
    sockaddr_storage Storage{};
    int Length = 0;
    const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&Storage); }
};

bool ToSocketAddress(const IpAddress& address, uint16_t port, SocketAddress& out) {
    out = SocketAddress{};
    if (address.Family == AddressFamily::IPv4) {
        auto* sa = reinterpret_cast<sockaddr_in*>(&out.Storage);
        sa->sin_family = AF_INET;
        std::memcpy(&sa->sin_addr, address.Bytes, 4);
        sa->sin_port = port;
        out.Length = sizeof *sa;
        return true;
    }
    if (address.Family == AddressFamily::IPv6) {
        auto* sa = reinterpret_cast<sockaddr_in6*>(&out.Storage);
        sa->sin6_family = AF_INET6;
        std::memcpy(&sa->sin6_addr, address.Bytes, 16);
        sa->sin6_port = port;
        out.Length = sizeof *sa;
        return true;
    }
    detail::SetLastError(WSAEAFNOSUPPORT);
    return false;
}

bool FromSocketAddress(const sockaddr* sa, IpAddress& out) {
    out = IpAddress{};
    if (sa->sa_family == AF_INET) {
        out.Family = AddressFamily::IPv4;
        std::memcpy(out.Bytes, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, 4);
        return true;
    }
    if (sa->sa_family == AF_INET6) {
        out.Family = AddressFamily::IPv6;
        std::memcpy(out.Bytes, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, 16);
        return true;
    }
    return false;
}

}  // namespace

void detail::SetLastError(int code) {
    tlsLastError = code;
}

int detail::ResolveHost(const std::string& host, std::vector<IpAddress>& addresses) {
    if (!StartWinSock()) return WSASYSNOTREADY;
    addrinfo hints{};
    // Both families, in the order the resolver sorts them, which is the
    // order they are tried in.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    // WinSock's getaddrinfo answers in its own error numbers.
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &list);
    if (rc != 0) {
        switch (rc) {
            case WSAHOST_NOT_FOUND:
            case WSATRY_AGAIN:
            case WSANO_DATA:
                return rc;
            case WSA_NOT_ENOUGH_MEMORY:
                return 10055;
            default:
                return 11003;
        }
    }
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
        IpAddress address;
        if (FromSocketAddress(ai->ai_addr, address)) AddOnce(addresses, address);
    }
    freeaddrinfo(list);
    return addresses.empty() ? kErrNoData : 0;
}

int LastSocketError() {
    return tlsLastError;
}

uint32_t ParseIPv4(const std::string& text) {
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) return kNoAddress;
    return a.s_addr;
}

bool ParseIPv6(const std::string& text, IpAddress& address) {
    std::string bare = text;
    if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']')
        bare = bare.substr(1, bare.size() - 2);
    in6_addr a{};
    if (bare.find_first_of("[]%") != std::string::npos ||
        inet_pton(AF_INET6, bare.c_str(), &a) != 1)
        return false;
    address = IpAddress{};
    address.Family = AddressFamily::IPv6;
    std::memcpy(address.Bytes, &a, 16);
    return true;
}

std::string FormatAddress(const IpAddress& address) {
    if (address.Family == AddressFamily::IPv4) return FormatIPv4(IPv4Of(address));
    char text[INET6_ADDRSTRLEN] = {};
    in6_addr a{};
    std::memcpy(&a, address.Bytes, 16);
    if (address.Family != AddressFamily::IPv6 ||
        inet_ntop(AF_INET6, &a, text, sizeof text) == nullptr)
        return "";
    return text;
}

uint16_t ServicePort(const std::string& name) {
    if (name.empty() || !StartWinSock()) return 0;
    // getservbyname's answer lives in per-thread storage of WinSock's.
    const servent* se = getservbyname(name.c_str(), "tcp");
    return se ? ntohs(static_cast<uint16_t>(se->s_port)) : 0;
}

SocketHandle OpenTcpSocket() {
    return OpenTcpSocket(AddressFamily::IPv4);
}

SocketHandle OpenTcpSocket(AddressFamily family) {
    const SocketHandle s =
        OpenSocket(family == AddressFamily::IPv6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s != kInvalidSocket) NoDelay(Native(s));
    return s;
}

size_t ReceiveBufferLimit() {
    // Windows sizes receive windows itself (auto-tuning) and sets no limit
    // for a program to read.
    return 0;
}

bool SetReceiveBufferSize(SocketHandle, size_t) {
    // A buffer set by hand would turn Windows' auto-tuning off for the
    // connection; its own grows as far as the connection needs.
    return false;
}

SocketHandle OpenUdpSocket() {
    return OpenSocket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
}

bool BindSocket(SocketHandle s, uint32_t address, uint16_t port) {
    return BindSocket(s, IPv4Address(address), port);
}

bool BindSocket(SocketHandle s, const IpAddress& address, uint16_t port) {
    // No SO_REUSEADDR: on Windows it would let a second program take a port
    // that is being listened on. Windows binds over connections in
    // TIME_WAIT without it.
    SocketAddress sa;
    if (!ToSocketAddress(address, port, sa)) return false;
    if (address.Family == AddressFamily::IPv6) {
        DWORD one = 1;
        setsockopt(Native(s), IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&one),
                   sizeof one);
    }
    if (bind(Native(s), sa.Get(), sa.Length) != 0) return Fail() == 0;
    return true;
}

bool ListenSocket(SocketHandle s, int backlog) {
    if (listen(Native(s), backlog) != 0) return Fail() == 0;
    return true;
}

bool ConnectSocket(SocketHandle s, uint32_t address, uint16_t port) {
    return ConnectSocket(s, IPv4Address(address), port);
}

bool ConnectSocket(SocketHandle s, const IpAddress& address, uint16_t port) {
    SocketAddress sa;
    if (!ToSocketAddress(address, port, sa)) return false;
    if (connect(Native(s), sa.Get(), sa.Length) == 0) return true;
    return Fail() == 0;
}

SocketHandle AcceptSocket(SocketHandle listener) {
    // The accepted socket is non-blocking, as the listener is (WinSock
    // hands on the listener's notification set-up, which its new owner
    // replaces with its own AsyncSelect).
    SOCKET s = accept(Native(listener), nullptr, nullptr);
    if (s == INVALID_SOCKET) return Fail();
    NoDelay(s);
    return static_cast<SocketHandle>(s);
}

int SendSocket(SocketHandle s, const void* data, size_t len) {
    const int n =
        send(Native(s), static_cast<const char*>(data), int(std::min<size_t>(len, INT_MAX)), 0);
    return n == SOCKET_ERROR ? Fail() : n;
}

int SendToSocket(SocketHandle s, const void* data, size_t len, uint32_t address, uint16_t port) {
    SocketAddress sa;
    ToSocketAddress(IPv4Address(address), port, sa);
    const int n = sendto(Native(s), static_cast<const char*>(data),
                         int(std::min<size_t>(len, INT_MAX)), 0, sa.Get(), sa.Length);
    return n == SOCKET_ERROR ? Fail() : n;
}

int RecvSocket(SocketHandle s, void* buf, size_t len) {
    const int n = recv(Native(s), static_cast<char*>(buf), int(std::min<size_t>(len, INT_MAX)), 0);
    return n == SOCKET_ERROR ? Fail() : n;
}

bool ShutdownSocket(SocketHandle s) {
    if (shutdown(Native(s), SD_BOTH) != 0) return Fail() == 0;
    return true;
}

bool CloseSocketHandle(SocketHandle s) {
    std::optional<Notifications> registered;
    {
        TNotificationList& list = NotificationList();
        std::lock_guard lock(list.mutex);
        const auto it = list.bySocket.find(Native(s));
        if (it != list.bySocket.end()) {
            registered = it->second;
            list.bySocket.erase(it);
        }
    }
    if (registered) WSAAsyncSelect(Native(s), registered->window, 0, 0);
    const bool closed = closesocket(Native(s)) == 0;
    if (!closed) Fail();
    if (registered)
        detail::TakeBackPosted(reinterpret_cast<Window>(registered->window), registered->message,
                               WParam(Native(s)));
    return closed;
}

bool AbortSocket(SocketHandle s) {
    LINGER reset{1, 0};
    setsockopt(Native(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset),
               sizeof reset);
    return CloseSocketHandle(s);
}

std::string PeerAddress(SocketHandle s) {
    sockaddr_storage sa{};
    int len = sizeof sa;
    IpAddress address;
    if (s == kInvalidSocket ||
        getpeername(Native(s), reinterpret_cast<sockaddr*>(&sa), &len) != 0 ||
        !FromSocketAddress(reinterpret_cast<const sockaddr*>(&sa), address))
        return "";
    return FormatAddress(address);
}

uint16_t LocalPort(SocketHandle s) {
    sockaddr_storage sa{};
    int len = sizeof sa;
    if (getsockname(Native(s), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
    if (sa.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&sa)->sin_port);
}

bool SetSendBufferSize(SocketHandle s, int bytes) {
    return setsockopt(Native(s), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&bytes),
                      sizeof bytes) == 0;
}

bool AsyncSelect(SocketHandle s, Window window, uint32_t message, uint32_t events) {
    HWND hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(window));
    if (hwnd == nullptr || GetWindowThreadProcessId(hwnd, nullptr) != GetCurrentThreadId()) {
        detail::SetLastError(WSAEINVAL);
        return false;
    }
    // The event bits are WinSock's own (FD_READ, FD_WRITE, FD_ACCEPT,
    // FD_CONNECT, FD_CLOSE), and so is the way each is enabled again.
    if (WSAAsyncSelect(Native(s), hwnd, events == 0 ? 0 : message, long(events)) != 0) {
        Fail();
        return false;
    }
    if (events != 0) {
        TNotificationList& list = NotificationList();
        std::lock_guard lock(list.mutex);
        list.bySocket[Native(s)] = Notifications{hwnd, message};
    }
    return true;
}

}  // namespace plat
