#include "tests/common/Wine.h"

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

}  // namespace testutil
