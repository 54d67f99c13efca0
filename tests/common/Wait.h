// Bounded waits for the tests: every wait is for a state, with a deadline
// that fails the test instead of hanging it.
#pragma once

#include <cstdint>
#include <functional>

namespace testutil {

// The deadline of a wait that should end at once when all is well.
constexpr uint32_t kWaitMs = 10000;

// Polls done() (about every millisecond) until it holds or the time has
// passed; returns done(). For states that other threads bring about.
bool WaitUntil(const std::function<bool()>& done, uint32_t timeoutMs = kWaitMs);

// Runs the calling thread's messages until done() holds or the time has
// passed; returns done(). done() is tested after every message. eachTurn
// (e.g. a scripted peer's sending) runs before each test of done(), and at
// least every millisecond while the queue is idle. Exceptions of the
// handlers pass through.
bool PumpUntil(const std::function<bool()>& done, uint32_t timeoutMs = kWaitMs,
               const std::function<void()>& eachTurn = {});

// Handles what the calling thread's queue has ready now (sockets, due
// timers, posted and sent messages) and what those handlers queue in turn,
// for a few rounds. For checks that nothing more follows from what has
// already arrived: a late event would have been handled before it returns.
void Settle(const std::function<void()>& eachTurn = {}, int rounds = 3);

// Waits until the calling thread's queue has work, without taking any of it.
bool WaitForQueueWork(uint32_t timeoutMs = kWaitMs);

}  // namespace testutil
