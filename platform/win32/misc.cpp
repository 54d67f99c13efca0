// The system clock, thread ids, local time text, executable path, random
// bytes, process set-up.
#include <malloc.h>

#include <cstdio>

#include "platform/platform.h"
#include "platform/system_internal.h"
#include "platform/win32/wide.h"
#include "platform/win32/windows_api.h"

namespace plat {

uint32_t detail::SystemTickCount() {
    return static_cast<uint32_t>(GetTickCount());
}

uint32_t CurrentThreadId() {
    return static_cast<uint32_t>(GetCurrentThreadId());
}

std::string LocalDateTimeText() {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    char buf[64];
    const int n = std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.wMonth,
                                t.wDay, t.wHour, t.wMinute, t.wSecond);
    return std::string(buf, n > 0 ? size_t(n) : 0);
}

std::string ExecutablePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (n == 0) return "";
        if (n < path.size()) return win32::Narrow(path.data(), n);
        path.resize(path.size() * 2);  // cut short: a longer path
    }
}

void RandomBytes(void* buf, size_t len) {
    auto* p = static_cast<uint8_t*>(buf);
    while (len > 0) {
        const ULONG part = ULONG(std::min<size_t>(len, 1u << 20));
        if (BCryptGenRandom(nullptr, p, part, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
            // No system randomness: fall back to the clock, never leave it unfilled.
            for (size_t i = 0; i < len; ++i)
                p[i] = static_cast<uint8_t>(TickCount() * 2654435761u >> (i % 24));
            return;
        }
        p += part;
        len -= part;
    }
}

bool ReleaseFreeMemory() {
    return _heapmin() == 0;
}

uint64_t PrepareProcess() {
    // Windows sets no open-file limit of the kind to raise; WinSock starts
    // with the first socket.
    return 0;
}

OpenFileLimits PreparedOpenFileLimits() {
    return {};
}

}  // namespace plat
