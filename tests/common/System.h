// What the tests ask of the system they run on: its environment, and whether
// they run under wine, for the few things wine does not do as Windows does
// (each such test says what it cannot show there).
#pragma once

namespace testutil {

bool UnderWine();
// The IPv6 loopback can be listened on (::1 is configured); the IPv6 tests
// skip with this reason where it cannot.
bool HasIPv6Loopback();
constexpr const char* kNoIPv6Loopback = "this machine has no IPv6 loopback (::1)";
// Sets or removes a variable of the process environment.
void SetEnv(const char* name, const char* value);
void UnsetEnv(const char* name);

}  // namespace testutil
