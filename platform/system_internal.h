// Internal to the platform layer: what the shared sources ask of the
// system's own half (posix/ or win32/).
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace plat::detail {

// Sets the calling thread's socket error (LastSocketError).
void SetLastError(int code);
// The system's monotonic milliseconds (TickCount without a test's clock).
uint32_t SystemTickCount();
// The first IPv4 address of host, blocking; 0 or a lookup error number
// (kErrHostNotFound, kErrTryAgain, kErrNoData, ...).
int ResolveIPv4(const std::string& host, uint32_t& address);
// Takes back a message posted to window and not yet handled, when the
// system lets the caller reach it (on Windows only the owning thread can).
void TakeBackPosted(Window window, uint32_t message, WParam wParam);

}  // namespace plat::detail
