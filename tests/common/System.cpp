#include "tests/common/System.h"

#include <cstdlib>

#include "platform/platform.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace testutil {

bool UnderWine() {
#ifdef _WIN32
    // Wine's ntdll has a function Windows' does not.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

bool HasIPv6Loopback() {
    const plat::SocketHandle s = plat::OpenTcpSocket(plat::AddressFamily::IPv6);
    if (s == plat::kInvalidSocket) return false;
    const bool bound = plat::BindSocket(s, plat::LoopbackAddress(plat::AddressFamily::IPv6), 0) &&
                       plat::ListenSocket(s, 1);
    plat::CloseSocketHandle(s);
    return bound;
}

void SetEnv(const char* name, const char* value) {
#ifdef _WIN32
    _putenv_s(name, value);
#else
    setenv(name, value, 1);
#endif
}

void UnsetEnv(const char* name) {
#ifdef _WIN32
    _putenv_s(name, "");  // an empty value removes it
#else
    unsetenv(name);
#endif
}

}  // namespace testutil
