// Bounded waits for the tests: every wait is for a state, with a deadline
// that fails the test instead of hanging it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace testutil {

// A deadline for this host: the time given, longer in a sanitizer build and
// under wine, where every message to another thread and every socket
// notification is a round trip to wine's one server process, and a thread's
// first window can take seconds on a loaded machine. A deadline only bounds
// a wait that fails; a wait that holds ends as soon as its state does.
uint32_t Deadline(uint32_t ms);

// The deadline of a wait that should end at once when all is well.
inline const uint32_t kWaitMs = Deadline(10000);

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

// Waits with wait(ms) (true once its state holds) in rounds of stallMs for
// as long as progress() changes from one round to the next; fails after a
// round in which it did not. For long runs of work (hundreds of requests)
// whose whole length no single deadline fits on every host; the test's
// watchdog bounds a run that never ends.
bool WaitWhileProgressing(const std::function<bool(uint32_t)>& wait,
                          const std::function<size_t()>& progress, uint32_t stallMs = kWaitMs);

// Waits until the calling thread's queue has work, without taking any of it.
bool WaitForQueueWork(uint32_t timeoutMs = kWaitMs);

}  // namespace testutil
