// Starting another program without a shell: the arguments go to it exactly
// as given, so a path with spaces or shell characters cannot change what runs.
#pragma once

#include <string>
#include <vector>

namespace plat {

// Starts argv[0] (searched on PATH when it holds no '/') with the arguments
// argv[1..], detached from the caller: the caller does not wait for it, and
// its end is collected in the background so that it leaves no zombie. The
// child gets the default signal dispositions and an empty signal mask, and
// none of the caller's descriptors beyond 0, 1 and 2. Returns false when the
// program could not be started (not found, not executable, no process).
bool StartProgram(const std::vector<std::string>& argv);

}  // namespace plat
