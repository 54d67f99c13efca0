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

}  // namespace svctest
