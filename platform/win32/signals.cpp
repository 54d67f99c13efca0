// Ctrl-C, Ctrl-Break and the console's close as the end of a console
// program: the handler notes what came and sets an event, and the program's
// loop, waiting on its queue and that event together, ends in order.
#include "platform/signals.h"

#include <atomic>
#include <chrono>
#include <csignal>

#include "platform/platform.h"
#include "platform/win32/windows_api.h"

namespace plat {
namespace {

HANDLE endEvent = nullptr;
std::atomic<int> pendingSignal{0};

BOOL WINAPI OnConsoleEvent(DWORD event) {
    const bool interrupt = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
    pendingSignal.store(interrupt ? SIGINT : SIGTERM);
    SetEvent(endEvent);
    // For the console's close, a log-off or a shutdown the process ends as
    // soon as this returns: it waits while the loop winds down (the system
    // gives it a few seconds).
    if (!interrupt) Sleep(5000);
    return TRUE;
}

}  // namespace

int BlockTerminationSignals() {
    if (endEvent == nullptr) endEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (endEvent == nullptr || !SetConsoleCtrlHandler(OnConsoleEvent, TRUE)) return -1;
    // One source only; the number stands for it.
    return 0;
}

int TakeTerminationSignal(int fd) {
    if (fd < 0 || endEvent == nullptr) return 0;
    ResetEvent(endEvent);
    return pendingSignal.exchange(0);
}

ServeResult ServeQueueUntil(int fd, uint32_t timeoutMs, const std::function<bool()>& done) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const bool watchEnd = fd >= 0 && endEvent != nullptr;
    for (;;) {
        PumpPendingMessages();
        if (done && done()) return ServeResult::Done;
        if (watchEnd && pendingSignal.load() != 0) return ServeResult::Readable;
        DWORD waitMs = INFINITE;
        if (timeoutMs != kInfinite) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return ServeResult::TimedOut;
            waitMs = DWORD(left.count());
        }
        const DWORD r = MsgWaitForMultipleObjectsEx(watchEnd ? 1 : 0, &endEvent, waitMs,
                                                    QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        if (r == WAIT_FAILED) return ServeResult::TimedOut;
    }
}

}  // namespace plat
