// The texts in which sockets report themselves: state and reason names, the
// WinSock error texts, the thread prefix of log lines, and the process-wide
// start-up flag.
#include <atomic>
#include <cstdio>

#include "ZSocket/ZSocket.h"

namespace {

// The position in the table is the state number StateText receives, so an entry put in the middle
// would shift the names of the states after it.
constexpr const char* kStateTexts[] = {
    "Initing socket",        // 0
    "DNS MX lookup",         // 1
    "Resolving IP address",  // 2
    "Connecting to host",    // 3
    "Connected",             // 4
    "socket closed",         // 5
};

// Indexed by reason number in the same way. Number 0 has the same text as state 0, so a message
// showing just this text does not tell which of the two tables it came from.
constexpr const char* kReasonTexts[] = {
    "Initing socket",  // 0
    "Completed",       // 1
    "Cancel",          // 2
    "Network error",   // 3
    "Time out",        // 4
    "Exception",       // 5
};

struct ErrorText {
    int32_t code;
    const char* text;
};

// Searched by code rather than indexed, since the codes have gaps (10004, 10009, 10013). The order
// is therefore free, but of two entries with the same code the first would win.
constexpr ErrorText kErrorTexts[] = {
    {10004, "Interrupted system call"},
    {10009, "Bad file number"},
    {10013, "Permission denied"},
    {10014, "Bad address"},
    {10022, "Invalid argument"},
    {10024, "Too many open files"},
    {10035, "Operation would block"},
    {10036, "Operation now in progress"},
    {10037, "Operation already in progress"},
    {10038, "Socket operation on non-socket"},
    {10039, "Destination address required"},
    {10040, "Message too long"},
    {10041, "Protocol wrong type for socket"},
    {10042, "Protocol not available"},
    {10043, "Protocol not supported"},
    {10044, "Socket type not supported"},
    {10045, "Operation not supported on socket"},
    {10046, "Protocol family not supported"},
    {10047, "Address family not supported by protocol family"},
    {10048, "Address already in use"},
    {10049, "Address not available"},
    {10050, "Network is down"},
    {10051, "Network is unreachable"},
    {10052, "Network dropped connection on reset"},
    {10053, "Connection aborted"},
    {10054, "Connection reset by peer"},
    {10055, "No buffer space available"},
    {10056, "Socket is already connected"},
    {10057, "Socket is not connected"},
    {10058, "Can't send after socket shutdown"},
    {10059, "Too many references: can't splice"},
    {10060, "Connection timed out"},
    {10061, "Connection refused"},
    {10062, "Too many levels of symbolic links"},
    {10063, "File name too long"},
    {10064, "Host is down"},
    {10065, "No route to host"},
    {10066, "Directory not empty"},
    {10067, "Too many processes"},
    {10068, "Too many users"},
    {10069, "Disc quota exceeded"},
    {10070, "Stale NFS file handle"},
    {10071, "Too many levels of remote in path"},
    {10091, "Network sub-system is unusable"},
    {10092, "WinSock DLL cannot support this application"},
    {10093, "WinSock not initialized"},
    {11001, "Host not found"},
    {11002, "Non-authoritative host not found"},
    {11003, "Non-recoverable error"},
    {11004, "No Data"},
};

constexpr const char* kUnknown = "(Unknown)";

// N is deduced from the table passed in, so the bound follows when a table grows. With six
// entries, index 5 gives the last text and 6 gives kUnknown. The index is unsigned, so no check
// for negative values is needed.
template <size_t N>
const char* TextAt(const char* const (&table)[N], uint8_t index) {
    return index < N ? table[index] : kUnknown;
}

// Set once the socket library is started. Linux sockets need no start-up
// call, so the flag is all there is; it is atomic because tests make
// sockets on several threads at once.
std::atomic<bool> g_winSockStarted{false};

}  // namespace

const char* StateText(uint8_t state) {
    return TextAt(kStateTexts, state);
}

const char* ReasonText(uint8_t reason) {
    return TextAt(kReasonTexts, reason);
}

// The number is always part of the result, so a code without an entry can still be told: 10054
// gives "[10054]: Connection reset by peer", 0 gives "[0]: (Unknown)".
std::string WinSockErrorText(int32_t code) {
    const char* text = kUnknown;
    for (const ErrorText& entry : kErrorTexts) {
        if (entry.code == code) {
            text = entry.text;
            break;
        }
    }
    // The longest text has 47 characters and a 32-bit number takes at most 11, which with
    // brackets, colon, space and terminator makes 63 bytes. snprintf would cut a longer text short
    // rather than overrun.
    char buf[96];
    std::snprintf(buf, sizeof buf, "[%d]: %s", static_cast<int>(code), text);
    return buf;
}

// Ends in a colon and a space so that callers can append their message directly. An id of 0x1A2B
// gives "Thread 1A2B: "; eight hex digits, the most a 32-bit value needs, still fit the buffer.
std::string ThreadPrefix() {
    char buf[32];
    std::snprintf(buf, sizeof buf, "Thread %X: ", static_cast<unsigned>(plat::CurrentThreadId()));
    return buf;
}

// A plain flag, not a count: starting twice changes nothing, and a single WinSockCleanup clears it
// however many starts came before.
void WinSockStartup() {
    g_winSockStarted.store(true);
}

void WinSockCleanup() {
    g_winSockStarted.store(false);
}

bool WinSockStarted() {
    return g_winSockStarted.load();
}
