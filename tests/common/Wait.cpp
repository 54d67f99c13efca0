#include "tests/common/Wait.h"

#include <chrono>
#include <thread>

#include "platform/platform.h"
#include "platform/signals.h"
#include "tests/common/System.h"

namespace testutil {

namespace {

using Clock = std::chrono::steady_clock;

// A window with a timer that wakes the loop, so the deadline and the turn
// hook are seen even when no other message comes. Gone with the scope, also
// when a handler raises.
class TTicker {
  public:
    explicit TTicker(uint32_t periodMs) : Window(plat::CreateWindow(plat::DefWindowProc)) {
        plat::SetTimer(Window, 1, periodMs);
    }
    ~TTicker() {
        plat::KillTimer(Window, 1);
        plat::DestroyWindow(Window);
    }
    TTicker(const TTicker&) = delete;
    TTicker& operator=(const TTicker&) = delete;

  private:
    plat::Window Window;
};

}  // namespace

uint32_t Deadline(uint32_t ms) {
    // The sanitizers run the code several times slower, and a loaded machine
    // may give a session's thread little of its time.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    constexpr uint32_t kBuildScale = 4;
#else
    constexpr uint32_t kBuildScale = 1;
#endif
    static const uint32_t scale = (UnderWine() ? 6 : 1) * kBuildScale;
    return ms * scale;
}

bool WaitWhileProgressing(const std::function<bool(uint32_t)>& wait,
                          const std::function<size_t()>& progress, uint32_t stallMs) {
    size_t seen = progress();
    while (!wait(stallMs)) {
        const size_t now = progress();
        if (now == seen) return false;
        seen = now;
    }
    return true;
}

bool WaitUntil(const std::function<bool()>& done, uint32_t timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (Clock::now() >= deadline) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool PumpUntil(const std::function<bool()>& done, uint32_t timeoutMs,
               const std::function<void()>& eachTurn) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    auto check = [&] {
        if (eachTurn) eachTurn();
        return done();
    };
    if (check()) return true;
    TTicker ticker(eachTurn ? 1 : 20);
    plat::Message msg;
    while (Clock::now() < deadline) {
        if (!plat::GetMessage(msg)) return check();
        plat::DispatchMessage(msg);
        if (check()) return true;
    }
    return done();
}

void Settle(const std::function<void()>& eachTurn, int rounds) {
    // PumpPendingMessages looks at the sockets and timers first and then
    // handles everything queued at that moment; what those handlers post is
    // left for the next round.
    for (int i = 0; i < rounds; ++i) {
        if (eachTurn) eachTurn();
        plat::PumpPendingMessages();
    }
    if (eachTurn) eachTurn();
}

bool WaitForQueueWork(uint32_t timeoutMs) {
    return plat::WaitForQueueWork(timeoutMs);
}

}  // namespace testutil
