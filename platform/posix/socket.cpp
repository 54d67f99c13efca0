// Sockets with notifications onto a window, error numbers, host lookup.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/posix/queue_internal.h"
#include "platform/system_internal.h"

namespace plat {
namespace detail {

namespace {

thread_local int tlsLastError = 0;

struct ErrnoMap {
    int err;
    int code;
};

constexpr ErrnoMap kErrnoMap[] = {
    {EINTR, 10004},        {EBADF, 10009},           {EACCES, 10013},
    {EPERM, 10013},        {EFAULT, 10014},          {EINVAL, 10022},
    {EMFILE, 10024},       {ENFILE, 10024},          {EAGAIN, 10035},
    {EINPROGRESS, 10036},  {EALREADY, 10037},        {ENOTSOCK, 10038},
    {EDESTADDRREQ, 10039}, {EMSGSIZE, 10040},        {EPROTOTYPE, 10041},
    {ENOPROTOOPT, 10042},  {EPROTONOSUPPORT, 10043}, {ESOCKTNOSUPPORT, 10044},
    {EOPNOTSUPP, 10045},   {EPFNOSUPPORT, 10046},    {EAFNOSUPPORT, 10047},
    {EADDRINUSE, 10048},   {EADDRNOTAVAIL, 10049},   {ENETDOWN, 10050},
    {ENETUNREACH, 10051},  {ENETRESET, 10052},       {ECONNABORTED, 10053},
    {ECONNRESET, 10054},   {ENOBUFS, 10055},         {ENOMEM, 10055},
    {EISCONN, 10056},      {ENOTCONN, 10057},        {ESHUTDOWN, 10058},
    {EPIPE, 10058},        {ETOOMANYREFS, 10059},    {ETIMEDOUT, 10060},
    {ECONNREFUSED, 10061}, {ELOOP, 10062},           {ENAMETOOLONG, 10063},
    {EHOSTDOWN, 10064},    {EHOSTUNREACH, 10065},    {ENOTEMPTY, 10066},
    {EUSERS, 10068},       {EDQUOT, 10069},          {ESTALE, 10070},
    {EREMOTE, 10071},
};

// An errno without a WinSock counterpart becomes kErrnoBase + errno, or
// kErrnoOutsideWinSock + errno in the range where the first would name a
// WinSock error.
constexpr int kErrnoBase = 10000;
constexpr int kErrnoOutsideWinSock = 20000;
constexpr int kFirstBsdOnlyErrno = 35;
constexpr int kLastBsdOnlyErrno = 71;

int SocketErrorOf(int fd) {
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) return errno;
    return err;
}

bool IsConnected(int fd) {
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    return getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0;
}

SocketReg* RegOf(int fd) {
    auto q = CurrentQueue(false);
    if (!q) return nullptr;
    auto it = q->sockets.find(fd);
    return it == q->sockets.end() ? nullptr : &it->second;
}

int Fail() {
    SetLastError(MapErrno(errno));
    return -1;
}

}  // namespace

void SetLastError(int code) {
    tlsLastError = code;
}

namespace {

// An address and port as the socket calls take them.
struct SocketAddress {
    sockaddr_storage Storage{};
    socklen_t Length = 0;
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
    SetLastError(10047);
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

int ResolveHost(const std::string& host, std::vector<IpAddress>& addresses) {
    addrinfo hints{};
    // Both families, in the order the resolver sorts them (RFC 6724), which
    // is the order they are tried in. No AI_ADDRCONFIG: it would drop the
    // IPv6 answers of a machine whose only IPv6 address is ::1.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &list);
    if (rc != 0) {
        switch (rc) {
            case EAI_NONAME:
                return kErrHostNotFound;
            case EAI_AGAIN:
                return kErrTryAgain;
#ifdef EAI_NODATA
            case EAI_NODATA:
                return kErrNoData;
#endif
#ifdef EAI_ADDRFAMILY
            case EAI_ADDRFAMILY:
                return kErrNoData;
#endif
            case EAI_MEMORY:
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

void ThreadQueue::Rearm(int fd, SocketReg& r, bool keepRead) {
    uint32_t mask = 0;
    if (r.connectPending) {
        mask = EPOLLOUT;
    } else if (!r.closeSent) {
        if ((r.events & kEventAccept) && r.acceptEnabled) mask |= EPOLLIN;
        if ((r.events & (kEventRead | kEventClose)) && r.readEnabled) mask |= EPOLLIN | EPOLLRDHUP;
        if ((r.events & kEventWrite) && r.writeEnabled && r.connected) mask |= EPOLLOUT;
        // A readable event just posted is nearly always answered by a
        // receive before the next wait, which enables reading again: the
        // watch stays as it is instead of being dropped and added back for
        // every read. Readiness that comes while reading is not enabled drops
        // it then (HandleSocketReady).
        if (keepRead && (r.events & (kEventRead | kEventClose)))
            mask |= r.armedMask & (EPOLLIN | EPOLLRDHUP);
    }
    if (mask == r.armedMask) return;
    epoll_event ev{};
    ev.events = mask;
    ev.data.fd = fd;
    if (mask == 0) {
        epoll_ctl(epollFd, EPOLL_CTL_DEL, fd, nullptr);
    } else if (r.armedMask == 0) {
        if (epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &ev) < 0 && errno == EEXIST)
            epoll_ctl(epollFd, EPOLL_CTL_MOD, fd, &ev);
    } else if (epoll_ctl(epollFd, EPOLL_CTL_MOD, fd, &ev) < 0 && errno == ENOENT) {
        epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &ev);
    }
    r.armedMask = mask;
}

void HandleSocketReady(ThreadQueue& q, int fd, uint32_t ev) {
    auto it = q.sockets.find(fd);
    if (it == q.sockets.end()) {
        epoll_ctl(q.epollFd, EPOLL_CTL_DEL, fd, nullptr);
        return;
    }
    SocketReg& r = it->second;
    auto post = [&](uint32_t event, int error) {
        if (r.events & event)
            q.PostLocal(Message{r.window, r.message, static_cast<WParam>(fd),
                                static_cast<LParam>(event | (static_cast<uint32_t>(error) << 16))});
    };
    if (r.connectPending) {
        if (ev & (EPOLLOUT | EPOLLERR | EPOLLHUP)) {
            int err = SocketErrorOf(fd);
            r.connectPending = false;
            post(kEventConnect, err ? MapErrno(err) : 0);
            if (err == 0) {
                r.connected = true;
                if (r.events & kEventWrite) post(kEventWrite, 0);
                r.writeEnabled = false;
            } else {
                r.closeSent = true;  // nothing follows a failed connection
            }
        }
        q.Rearm(fd, r);
        return;
    }
    bool keepRead = false;
    if ((r.events & kEventAccept) && r.acceptEnabled && (ev & EPOLLIN)) {
        r.acceptEnabled = false;
        post(kEventAccept, 0);
    } else if (!r.closeSent && r.readEnabled &&
               (ev & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))) {
        // Plain readiness is data; only with the peer's close does it take a
        // look at what is left to tell the two apart.
        int avail = 1;
        if ((ev & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) && ioctl(fd, FIONREAD, &avail) < 0) avail = 0;
        keepRead = true;
        if (avail > 0) {
            // Data first: the close is offered only once all of it was read.
            r.readEnabled = false;
            post(kEventRead, 0);
        } else if (ev & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
            int err = (ev & EPOLLERR) ? SocketErrorOf(fd) : 0;
            r.closeSent = true;
            post(kEventClose, err ? MapErrno(err) : 0);
        } else {
            r.readEnabled = false;
            post(kEventRead, 0);
        }
    }
    if ((ev & EPOLLOUT) && r.writeEnabled && r.connected && !r.closeSent) {
        r.writeEnabled = false;
        post(kEventWrite, 0);
    }
    q.Rearm(fd, r, keepRead);
}

void SocketRecvCalled(int fd) {
    if (auto* r = RegOf(fd); r && !r->readEnabled) {
        r->readEnabled = true;
        CurrentQueue(false)->Rearm(fd, *r, true);
    }
}

void SocketSendBlocked(int fd) {
    if (auto* r = RegOf(fd); r && !r->writeEnabled) {
        r->writeEnabled = true;
        CurrentQueue(false)->Rearm(fd, *r);
    }
}

void SocketAcceptCalled(int fd) {
    if (auto* r = RegOf(fd); r && !r->acceptEnabled) {
        r->acceptEnabled = true;
        CurrentQueue(false)->Rearm(fd, *r);
    }
}

void SocketConnectStarted(int fd, bool completedAtOnce) {
    auto* r = RegOf(fd);
    if (!r) return;
    auto q = CurrentQueue(false);
    if (completedAtOnce) {
        r->connected = true;
        r->connectPending = false;
        if (r->events & kEventConnect)
            q->PostLocal(Message{r->window, r->message, static_cast<WParam>(fd), kEventConnect});
        if (r->events & kEventWrite)
            q->PostLocal(Message{r->window, r->message, static_cast<WParam>(fd), kEventWrite});
        q->Wake();
    } else {
        r->connectPending = true;
    }
    q->Rearm(fd, *r);
}

void SocketClosed(int fd) {
    auto q = CurrentQueue(false);
    if (!q) return;
    auto it = q->sockets.find(fd);
    if (it == q->sockets.end()) return;
    if (it->second.armedMask) epoll_ctl(q->epollFd, EPOLL_CTL_DEL, fd, nullptr);
    q->sockets.erase(it);
}

}  // namespace detail

using namespace detail;

int LastSocketError() {
    return tlsLastError;
}

int MapErrno(int err) {
    if (err == 0) return 0;
    if (err == EWOULDBLOCK) return kErrWouldBlock;
    for (const auto& m : kErrnoMap)
        if (m.err == err) return m.code;
    // WinSock numbers its errors 10000 + the BSD errno. Linux shares the BSD
    // numbers below 35 only; from 35 to 71, 10000 + a Linux number is one of
    // WinSock's own codes for another error (EDEADLK would read as "would
    // block" and vanish), so those numbers go to 20000 + errno instead.
    if (err >= kFirstBsdOnlyErrno && err <= kLastBsdOnlyErrno) return kErrnoOutsideWinSock + err;
    return kErrnoBase + err;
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
    char text[INET6_ADDRSTRLEN] = {};
    if (address.Family == AddressFamily::IPv4) return FormatIPv4(IPv4Of(address));
    if (address.Family != AddressFamily::IPv6 ||
        inet_ntop(AF_INET6, address.Bytes, text, sizeof text) == nullptr)
        return "";
    return text;
}

uint16_t ServicePort(const std::string& name) {
    if (name.empty()) return 0;
    servent se{};
    servent* result = nullptr;
    char buf[1024];
    if (getservbyname_r(name.c_str(), "tcp", &se, buf, sizeof buf, &result) != 0 || !result)
        return 0;
    return ntohs(static_cast<uint16_t>(result->s_port));
}

SocketHandle OpenTcpSocket() {
    return OpenTcpSocket(AddressFamily::IPv4);
}

SocketHandle OpenTcpSocket(AddressFamily family) {
    int fd = socket(family == AddressFamily::IPv6 ? AF_INET6 : AF_INET,
                    SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return Fail();
    // Replies and requests are small writes answered by the peer; Nagle's
    // delay only adds latency here.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

size_t ReceiveBufferLimit() {
    // net.core.rmem_max: a larger request would be cut down to it, and a
    // buffer set by hand no longer grows, so it would be smaller than the
    // kernel's own could become. Read once it could be read.
    static std::atomic<size_t> known{0};
    if (const size_t limit = known.load(std::memory_order_relaxed); limit != 0) return limit;
    unsigned long long value = 0;
    if (FILE* f = std::fopen("/proc/sys/net/core/rmem_max", "r")) {
        if (std::fscanf(f, "%llu", &value) != 1) value = 0;
        std::fclose(f);
    }
    known.store(static_cast<size_t>(value), std::memory_order_relaxed);
    return static_cast<size_t>(value);
}

bool SetReceiveBufferSize(SocketHandle s, size_t bytes) {
    if (bytes > ReceiveBufferLimit() || bytes > size_t(INT_MAX)) return false;
    const int size = int(bytes);
    return setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) == 0;
}

SocketHandle OpenUdpSocket() {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
    return fd < 0 ? Fail() : fd;
}

bool BindSocket(SocketHandle s, uint32_t address, uint16_t port) {
    return BindSocket(s, IPv4Address(address), port);
}

bool BindSocket(SocketHandle s, const IpAddress& address, uint16_t port) {
    SocketAddress sa;
    if (!ToSocketAddress(address, port, sa)) return false;
    // A stop and start with connections in TIME_WAIT must not report a taken
    // port; a live listener on the port still does.
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (address.Family == AddressFamily::IPv6)
        setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (bind(s, sa.Get(), sa.Length) < 0) return Fail() == 0;
    return true;
}

bool ListenSocket(SocketHandle s, int backlog) {
    if (listen(s, backlog) < 0) return Fail() == 0;
    return true;
}

bool ConnectSocket(SocketHandle s, uint32_t address, uint16_t port) {
    return ConnectSocket(s, IPv4Address(address), port);
}

bool ConnectSocket(SocketHandle s, const IpAddress& address, uint16_t port) {
    SocketAddress sa;
    if (!ToSocketAddress(address, port, sa)) return false;
    int r;
    do {
        r = connect(s, sa.Get(), sa.Length);
    } while (r < 0 && errno == EINTR);
    if (r == 0) {
        SocketConnectStarted(s, true);
        return true;
    }
    if (errno == EINPROGRESS) {
        SocketConnectStarted(s, false);
        SetLastError(kErrWouldBlock);  // as the asynchronous connect reports it
        return false;
    }
    return Fail() == 0;
}

SocketHandle AcceptSocket(SocketHandle listener) {
    int fd;
    do {
        fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    int saved = errno;
    SocketAcceptCalled(listener);
    if (fd < 0) {
        errno = saved;
        return Fail();
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

int SendSocket(SocketHandle s, const void* data, size_t len) {
    ssize_t n;
    do {
        n = send(s, data, len, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) SocketSendBlocked(s);
        return Fail();
    }
    return static_cast<int>(n);
}

int SendToSocket(SocketHandle s, const void* data, size_t len, uint32_t address, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = address;
    sa.sin_port = port;
    ssize_t n;
    do {
        n = sendto(s, data, len, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) SocketSendBlocked(s);
        return Fail();
    }
    return static_cast<int>(n);
}

int RecvSocket(SocketHandle s, void* buf, size_t len) {
    ssize_t n;
    do {
        n = recv(s, buf, len, 0);
    } while (n < 0 && errno == EINTR);
    int saved = errno;
    SocketRecvCalled(s);
    if (n < 0) {
        errno = saved;
        return Fail();
    }
    return static_cast<int>(n);
}

bool ShutdownSocket(SocketHandle s) {
    if (shutdown(s, SHUT_RDWR) < 0) return Fail() == 0;
    return true;
}

bool CloseSocketHandle(SocketHandle s) {
    SocketClosed(s);
    if (close(s) < 0 && errno != EINTR) return Fail() == 0;
    return true;
}

std::string PeerAddress(SocketHandle s) {
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    IpAddress address;
    if (s < 0 || getpeername(s, reinterpret_cast<sockaddr*>(&sa), &len) < 0 ||
        !FromSocketAddress(reinterpret_cast<const sockaddr*>(&sa), address))
        return "";
    return FormatAddress(address);
}

uint16_t LocalPort(SocketHandle s) {
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) < 0) return 0;
    if (sa.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&sa)->sin_port);
}

bool SetSendBufferSize(SocketHandle s, int bytes) {
    return setsockopt(s, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0;
}

bool AsyncSelect(SocketHandle s, Window window, uint32_t message, uint32_t events) {
    auto q = CurrentQueue();
    if (OwnerOf(window) != q) {
        SetLastError(10022);
        return false;
    }
    int type = 0;
    socklen_t len = sizeof type;
    if (getsockopt(s, SOL_SOCKET, SO_TYPE, &type, &len) < 0) {
        Fail();
        return false;
    }
    if (events == 0) {
        SocketClosed(s);
        return true;
    }
    SocketReg& r = q->sockets[s];
    if (r.window != window) {
        // A new registration (or a handle number reused after a close).
        uint32_t armed = r.armedMask;
        r = SocketReg{};
        r.armedMask = armed;
    }
    r.window = window;
    r.message = message;
    r.events = events;
    r.readEnabled = true;
    r.acceptEnabled = true;
    if (!r.connectPending) r.connected = IsConnected(s);
    r.writeEnabled = r.connected;
    q->Rearm(s, r);
    return true;
}

}  // namespace plat
