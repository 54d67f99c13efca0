// TWinThread: a thread with a hidden window of its own, a message loop, an
// optional periodic timer and a stop that is never lost. Every socket object
// made on such a thread has its notifications delivered by this loop.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/platform.h"

// The message record handed to WndProc; Result is the answer.
struct TMessage {
    uint32_t Msg = 0;
    plat::WParam WParam = 0;
    plat::LParam LParam = 0;
    plat::LResult Result = 0;
};

// Id of the timer that a thread starts with its window.
constexpr uintptr_t kThreadTimerId = 1;

class TWinThread {
  public:
    TWinThread() = default;
    virtual ~TWinThread();
    TWinThread(const TWinThread&) = delete;
    TWinThread& operator=(const TWinThread&) = delete;

    // The class name used in log lines ("TSocketThread", "TMainThread" ...).
    virtual const char* ClassName() const { return "TWinThread"; }

    // Virtual operations: the thread's end hook and body, then the steps of
    // the body that subclasses take over.
    // Runs on the thread after ThreadBody has returned (or raised).
    virtual void ThreadEnding() {}
    // Window, timer, Setup, BeforeRun, loop, AfterRun, clean-up.
    virtual void ThreadBody();
    virtual void Setup() {}
    virtual void WndProc(TMessage& message);
    // Logs an exception that ended the loop, at level 3 and again at 4.
    virtual void HandleException(const std::string& what);
    virtual void DoTimer() {}
    virtual bool BeforeRun() { return true; }
    virtual void AfterRun() {}
    // Asks the loop to end; from any thread, never waits.
    virtual void Stop();

    // The thread-class facilities. CreateThread makes the system thread
    // suspended; false when the system refuses another thread. With
    // freeWhenDone the object deletes itself after ThreadEnding, and the
    // creator must not touch it once it is resumed.
    bool CreateThread(bool freeWhenDone);
    void Resume();
    // Waits for the end of the thread (only for threads not freed when done).
    bool WaitFor(uint32_t timeoutMs);
    // The same, while still handling the messages other threads send to the
    // calling thread's windows.
    bool WaitForServicingSent(uint32_t timeoutMs);
    bool FreeWhenDone() const { return freeWhenDone_; }
    // Set by ThreadBody once it has cleaned up.
    bool LoopEnded() const { return loopEnded_.load(); }

    // Fields. Wnd and StopRequested are read by Stop on other threads.
    std::atomic<plat::Window> Wnd{0};
    int32_t TimerInterval = 0;  // seconds
    bool TimerEnabled = false;
    std::atomic<bool> StopRequested{false};

  private:
    plat::Window AllocateThreadWindow();
    void RunLoop();
    void CleanUp();
    void EndHook();

    plat::Thread* thread_ = nullptr;
    bool freeWhenDone_ = false;
    std::atomic<bool> loopEnded_{false};
};
