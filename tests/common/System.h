// What the tests ask of the system they run on: its environment, and whether
// they run under wine, for the few things wine does not do as Windows does
// (each such test says what it cannot show there).
#pragma once

namespace testutil {

bool UnderWine();
// Sets or removes a variable of the process environment.
void SetEnv(const char* name, const char* value);
void UnsetEnv(const char* name);

}  // namespace testutil
