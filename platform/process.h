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

// The end of the process asked for from outside (SIGTERM, SIGHUP or SIGINT,
// as a desktop session sends when it closes): from the first call on, such a
// signal no longer ends the process at once but makes the returned
// descriptor readable, so that the program's loop can end in order. -1 when
// it cannot be set up.
int TerminationDescriptor();
// Empties the descriptor; true when a signal had come.
bool TakeTermination();

}  // namespace plat
