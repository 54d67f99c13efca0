// Internal to the platform layer: what the shared sources ask of the
// system's own half (posix/ or win32/).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace plat::detail {

// Sets the calling thread's socket error (LastSocketError).
void SetLastError(int code);
// The system's monotonic milliseconds (TickCount without a test's clock).
uint32_t SystemTickCount();
// The addresses of both families of host, blocking, in the resolver's
// order, each once; 0 or a lookup error number (kErrHostNotFound,
// kErrTryAgain, kErrNoData, ...).
int ResolveHost(const std::string& host, std::vector<IpAddress>& addresses);
// Appends address to addresses unless it is there already.
void AddOnce(std::vector<IpAddress>& addresses, const IpAddress& address);
// Takes back a message posted to window and not yet handled, when the
// system lets the caller reach it (on Windows only the owning thread can).
void TakeBackPosted(Window window, uint32_t message, WParam wParam);

}  // namespace plat::detail
