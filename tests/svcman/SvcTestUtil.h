// A stand-in main window for the service-core tests, on a thread of its own;
// waits, the log capture and the loopback client come from the test kit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace svctest {

// A main window served by a thread of its own, as the user-interface thread
// would; it records the session and service messages it gets. It sets
// MainWindow while it lives.
class TMainWindowThread {
  public:
    TMainWindowThread();
    ~TMainWindowThread();
    int Count(uint32_t message) const;
    std::vector<std::string> Texts(uint32_t message) const;

  private:
    struct TState;
    TState* state_;
};

// One test of this program, run by itself in a process of its own (also a
// DISABLED_ one): for a test that runs the process out of descriptors. In
// that process the undefined-behaviour sanitizer goes on after a report, so
// that the reports can be told apart: its vptr check reads the object
// through a pipe, and where no pipe can be made it reports a sound object as
// having an invalid vptr whose memory "cannot be printed".
struct TChildRun {
    int Status = -1;     // as std::system gives it: 0 when it ended with status 0
    std::string Output;  // its standard output and error
    // Sanitizer reports of vptr checks that could not read the object.
    size_t UnreadVptrChecks = 0;
    // Every other sanitizer report (address, leak, thread, undefined).
    size_t OtherSanitizerReports = 0;
};
TChildRun RunThisTestProgram(const std::string& test);

}  // namespace svctest
