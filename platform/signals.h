// Termination signals as a descriptor, for a program whose main thread runs a
// message loop: SIGINT and SIGTERM are blocked and read from a signalfd, and
// the loop waits for its queue and that descriptor together.
#pragma once

#include <cstdint>
#include <functional>

namespace plat {

// Blocks SIGINT and SIGTERM on the calling thread; threads made afterwards
// inherit the mask, so call it before the first thread starts. Returns a
// descriptor that is readable while one of them is pending, or -1.
int BlockTerminationSignals();
// Takes one pending signal from that descriptor: its number, 0 when none.
int TakeTerminationSignal(int fd);

enum class ServeResult { Readable, Done, TimedOut };

// Handles the calling thread's queue (sent and posted messages, timers,
// socket readiness) as work arrives, until the descriptor fd (-1: none) is
// readable, done() returns true (tested after each batch of work), or
// timeoutMs have passed (kInfinite: no limit).
ServeResult ServeQueueUntil(int fd, uint32_t timeoutMs, const std::function<bool()>& done);

}  // namespace plat
