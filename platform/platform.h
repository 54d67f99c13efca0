// The platform layer: the few operating-system facilities the bridge relies on
// (thread message queues with windows and timers, socket notifications onto a
// window, asynchronous host lookup, events, ticks), given with our own names.
// Nothing outside platform/ includes an operating-system header; everything the
// subsystems need of the system comes through this header.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Six names here are macros of <windows.h>; a file that includes both still
// sees these declarations (and calls them as (plat::PostMessage)(...)).
#pragma push_macro("CreateWindow")
#undef CreateWindow
#pragma push_macro("PostMessage")
#undef PostMessage
#pragma push_macro("SendMessage")
#undef SendMessage
#pragma push_macro("GetMessage")
#undef GetMessage
#pragma push_macro("DispatchMessage")
#undef DispatchMessage
#pragma push_macro("DefWindowProc")
#undef DefWindowProc

namespace plat {

// ---------------------------------------------------------------------------
// Windows and message queues
// ---------------------------------------------------------------------------

// A window is a handle owned by the thread that made it. 0 is "no window".
// Handles are never reused within a process, so a stale handle is harmless.
using Window = uint64_t;
using WParam = uintptr_t;
using LParam = intptr_t;
using LResult = intptr_t;

constexpr uint32_t kMsgQuit = 0x0012;   // ends the receiving thread's loop
constexpr uint32_t kMsgTimer = 0x0113;  // 275: wParam = timer id
constexpr uint32_t kMsgUser = 0x0400;   // 1024: first application message

struct Message {
    Window window = 0;
    uint32_t message = 0;
    WParam wParam = 0;
    LParam lParam = 0;
};

// The procedure of a window: receives every message dispatched or sent to it.
using WindowProc = std::function<LResult(Window, uint32_t, WParam, LParam)>;

// Makes a window owned by the calling thread (the thread's queue is made on
// first use). Returns 0 when no window can be made.
Window CreateWindow(WindowProc proc);
// Destroys a window; only its owning thread may do it. Pending posted messages
// for it are dropped; later posts and sends return 0.
bool DestroyWindow(Window window);
// True while the window exists.
bool IsWindow(Window window);

// Queues a message for the window's thread; never blocks. Returns false (0)
// when the window does not exist or its thread has ended. One thread's queue
// delivers posted messages in the order posted. kMsgQuit posted to a window
// ends its thread's loop.
bool PostMessage(Window window, uint32_t message, WParam wParam, LParam lParam);
// From the owning thread: calls the procedure at once. From another thread:
// blocks until the owning thread has handled it and returns the answer.
// Returns 0 at once for a destroyed window or an ended thread.
LResult SendMessage(Window window, uint32_t message, WParam wParam, LParam lParam);
// The answer of a message nobody handles.
inline LResult DefWindowProc(Window, uint32_t, WParam, LParam) {
    return 0;
}

// Waits for the next posted message of the calling thread (sent messages,
// timers and socket notifications are serviced while waiting). Returns false
// when the message is kMsgQuit.
bool GetMessage(Message& msg);
// Hands the message to its window's procedure (nothing for a window that is
// gone) and returns the answer.
LResult DispatchMessage(const Message& msg);
// GetMessage/DispatchMessage until quit.
void RunMessageLoop();
// Handles everything that is ready on the calling thread's queue without
// waiting: sent messages, posted messages, due timers, socket readiness.
// Returns false when a quit message was taken (it is not dispatched).
bool PumpPendingMessages();
// A descriptor that becomes readable whenever the calling thread's queue has
// work; for loops of other toolkits that want to service the queue.
int QueueWaitDescriptor();
// Waits until the calling thread's queue has work (a posted or sent message,
// a due timer, a socket notification) without handling any of it; false
// when the time passed first.
bool WaitForQueueWork(uint32_t timeoutMs);
// Releases the calling thread's queue (done automatically at thread exit):
// its windows are destroyed, blocked senders are answered 0.
void ReleaseThreadQueue();

// Timers: delivered through the owning thread's queue as kMsgTimer with
// wParam = id. A late tick is not piled up: at most one is pending per timer.
bool SetTimer(Window window, uintptr_t id, uint32_t periodMs);
bool KillTimer(Window window, uintptr_t id);

// ---------------------------------------------------------------------------
// Threads and events
// ---------------------------------------------------------------------------

// The kernel's id of the calling thread.
uint32_t CurrentThreadId();

// A thread that can be created suspended. The body runs on the new thread;
// the end hook runs on it after the body returns. When freeWhenDone is true
// the Thread object deletes itself after the end hook; otherwise the creator
// deletes it after waiting for it.
class Thread {
  public:
    // Returns null when the system refuses another thread.
    static Thread* Create(std::function<void()> body, std::function<void()> endHook, bool suspended,
                          bool freeWhenDone);
    ~Thread();
    void Resume();
    // Plain wait; returns true when the thread has ended within the time.
    bool Wait(uint32_t timeoutMs);
    // Waits for the thread's end while still handling the messages that other
    // threads send to the calling thread's windows (so a SendMessage from the
    // waited thread never deadlocks). Returns true when the thread ended.
    bool WaitServicingSent(uint32_t timeoutMs);
    bool HasEnded() const;

    struct State;

  private:
    explicit Thread(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

// Tests: while `refuses` answers true, Thread::Create returns null as when
// the system refuses another thread. An empty function removes it.
void SetThreadCreateFault(std::function<bool()> refuses);

// Threads whose body has ended and that wait to run the next Thread made
// (a thread made while one waits runs on it: same kernel thread id, fresh
// queue). They wait at most 30 s, and at most 256 wait.
size_t IdleThreadCount();

// Gives the memory that the allocator holds free back to the system: the
// heaps of threads that have ended keep their free pages otherwise. True
// when something was given back.
bool ReleaseFreeMemory();

// A manual-reset event.
class ManualResetEvent {
  public:
    ManualResetEvent();
    ~ManualResetEvent();
    ManualResetEvent(const ManualResetEvent&) = delete;
    ManualResetEvent& operator=(const ManualResetEvent&) = delete;
    void Set();
    void Reset();
    bool IsSet() const;
    // Returns true when the event is signalled within the time.
    bool Wait(uint32_t timeoutMs);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// ---------------------------------------------------------------------------
// Time and text
// ---------------------------------------------------------------------------

// Milliseconds from a monotonic clock, 32 bits, wrapping.
uint32_t TickCount();
// Tests replace the clock; an empty function restores the real one.
void SetTickSource(std::function<uint32_t()> source);
// The local date and time as text (short date, long time), e.g.
// "2026-12-18 11:05:42".
std::string LocalDateTimeText();
// Lead byte of a double-byte character of code page 936.
inline bool IsLeadByte(uint8_t c) {
    return c >= 0x81 && c <= 0xFE;
}
// Full path of the running executable.
std::string ExecutablePath();
// Random bytes from the system (for nonces); fills all of buf.
void RandomBytes(void* buf, size_t len);

// ---------------------------------------------------------------------------
// Sockets
// ---------------------------------------------------------------------------

using SocketHandle = int32_t;
constexpr SocketHandle kInvalidSocket = -1;

// Socket notification events (message lParam low 16 bits).
constexpr uint32_t kEventRead = 1;
constexpr uint32_t kEventWrite = 2;
constexpr uint32_t kEventAccept = 8;
constexpr uint32_t kEventConnect = 16;
constexpr uint32_t kEventClose = 32;

// Socket error numbers in the WinSock numbering, which the error texts and the
// log lines show; MapErrno turns errno values into them.
constexpr int kErrWouldBlock = 10035;
constexpr int kErrInProgress = 10036;
constexpr int kErrAddrInUse = 10048;
constexpr int kErrConnReset = 10054;
constexpr int kErrNotConn = 10057;
constexpr int kErrConnRefused = 10061;
constexpr int kErrHostNotFound = 11001;
constexpr int kErrTryAgain = 11002;
constexpr int kErrNoData = 11004;

// The error of the calling thread's last failed socket call (0 when none).
int LastSocketError();
// errno to the numbers above: an errno with a WinSock error of the same
// meaning gives that error's number; any other gives 10000 + errno, or
// 20000 + errno for 35 to 71 (where 10000 + errno is a WinSock code of
// another meaning), a number whose text reads "(Unknown)".
int MapErrno(int err);

// An IPv4 or an IPv6 address (without a zone), in network order.
enum class AddressFamily : uint8_t { None = 0, IPv4 = 4, IPv6 = 6 };
struct IpAddress {
    AddressFamily Family = AddressFamily::None;
    uint8_t Bytes[16] = {};  // an IPv4 address in the first four
    bool operator==(const IpAddress&) const = default;
};
// The IPv4 address (network order) as an IpAddress.
IpAddress IPv4Address(uint32_t address);
// The IPv4 address in network order; kNoAddress for an IPv6 one.
uint32_t IPv4Of(const IpAddress& address);
// An IPv6 address in text, bare ("::1") or in the brackets of a URL
// ("[::1]"); false for anything else (a zone, an IPv4 address, a name).
bool ParseIPv6(const std::string& text, IpAddress& address);
// Dotted IPv4, or IPv6 in its shortest form without brackets.
std::string FormatAddress(const IpAddress& address);
// The loopback address (127.0.0.1, ::1) and the any-address of a family.
IpAddress LoopbackAddress(AddressFamily family);
IpAddress AnyAddress(AddressFamily family);

constexpr uint32_t kNoAddress = 0xFFFFFFFFu;
// Dotted IPv4 text to an address in network byte order; kNoAddress on failure
// (and for "255.255.255.255", which shares its value, as with inet_addr).
uint32_t ParseIPv4(const std::string& text);
// Address in network byte order to dotted text.
std::string FormatIPv4(uint32_t address);
uint16_t HostToNet16(uint16_t v);
// Port of a service name for "tcp"; 0 when unknown.
uint16_t ServicePort(const std::string& name);

// Every socket is non-blocking and close-on-exec. Each call returns -1 (or
// false) on failure and leaves the error for LastSocketError().
SocketHandle OpenTcpSocket();
// The same for IPv4 or IPv6 addresses.
SocketHandle OpenTcpSocket(AddressFamily family);
// Sets the kernel's receive buffer of s to `bytes` (before connecting, so the
// window the peer sees is scaled for it); the kernel then no longer sizes it
// by itself. Nothing is set, and false returned, where the system allows no
// buffer that large (net.core.rmem_max): the kernel's own, growing one can
// then become larger than what would be granted.
bool SetReceiveBufferSize(SocketHandle s, size_t bytes);
// net.core.rmem_max (0 when it cannot be read).
size_t ReceiveBufferLimit();
SocketHandle OpenUdpSocket();
// Sets SO_REUSEADDR and binds; address and port in network order.
bool BindSocket(SocketHandle s, uint32_t address, uint16_t port);
// The same for an address of the socket's family; an IPv6 socket serves
// IPv6 alone, so an IPv4 listener on the same port stands beside it.
bool BindSocket(SocketHandle s, const IpAddress& address, uint16_t port);
// Listens on a bound socket.
bool ListenSocket(SocketHandle s, int backlog);
// Starts a connection; a connection in progress fails with kErrWouldBlock.
bool ConnectSocket(SocketHandle s, uint32_t address, uint16_t port);
bool ConnectSocket(SocketHandle s, const IpAddress& address, uint16_t port);
// Returns the accepted handle or -1; re-enables incoming-connection events.
SocketHandle AcceptSocket(SocketHandle listener);
// Returns bytes sent, or -1 (kErrWouldBlock re-enables writable events).
int SendSocket(SocketHandle s, const void* data, size_t len);
int SendToSocket(SocketHandle s, const void* data, size_t len, uint32_t address, uint16_t port);
// Returns bytes received (0 = orderly close), or -1. Re-enables readable events.
int RecvSocket(SocketHandle s, void* buf, size_t len);
bool ShutdownSocket(SocketHandle s);
// Closes the handle and drops its notification registration.
bool CloseSocketHandle(SocketHandle s);
// The peer's address as FormatAddress writes it, empty when unknown.
std::string PeerAddress(SocketHandle s);
// Local port (host order), 0 when unknown.
uint16_t LocalPort(SocketHandle s);
// Sets the kernel's send buffer size (tests use a small one).
bool SetSendBufferSize(SocketHandle s, int bytes);

// Requests notifications of the given events (a set of kEvent*) for socket s
// as `message` at `window` (which must belong to the calling thread): each
// event arrives as one message with wParam = s and lParam = event | error<<16.
// Re-enabling: no new readable event after one until RecvSocket is called
// (then another if data remains); writable once after this call or connect,
// again only after a send that would block; incoming connection re-enabled by
// AcceptSocket; connection finished once, with its error; peer closed once,
// after all data received before the close has been offered as readable.
// events == 0 cancels. Returns false and sets the error on failure.
bool AsyncSelect(SocketHandle s, Window window, uint32_t message, uint32_t events);

// Starts a lookup of the host's addresses of both families off the calling
// thread. Returns a non-zero request handle (0 when it cannot start). The
// answer is posted once as `message` to `window` with wParam = the handle
// and lParam = error << 16; take the addresses with TakeLookupResults.
uint32_t AsyncGetHostByName(Window window, uint32_t message, const std::string& host);
// The addresses of an answered lookup in the resolver's order (the order to
// try them in), each once; forgets them. Empty when the lookup failed or is
// unknown.
std::vector<IpAddress> TakeLookupResults(uint32_t handle);
// Cancels a pending lookup; a late answer is dropped.
bool CancelLookup(uint32_t handle);
// Tests: names answered from this text, in the form of a hosts file (an
// address, then the names it has, one address a line), before the system's
// resolver is asked; a name listed on several lines has their addresses in
// the order of the lines. An empty text removes it.
void SetHostsOverride(const std::string& hostsText);

// Process set-up: SIGPIPE ignored, the allocator kept to one heap (so that
// what threads leave behind can be given back), and the open-file limit
// raised to the hard limit. Returns the new soft limit.
uint64_t PrepareProcess();
// The open-file limits as PrepareProcess found and left them (all 0 before
// it ran or when they cannot be read).
struct OpenFileLimits {
    uint64_t SoftBefore = 0;
    uint64_t Soft = 0;
    uint64_t Hard = 0;
};
OpenFileLimits PreparedOpenFileLimits();

}  // namespace plat

#pragma pop_macro("CreateWindow")
#pragma pop_macro("PostMessage")
#pragma pop_macro("SendMessage")
#pragma pop_macro("GetMessage")
#pragma pop_macro("DispatchMessage")
#pragma pop_macro("DefWindowProc")
