// TSocketThread: the worker of one POP3 connection, which makes the session
// on its own thread and ends when the session has finished. TThreadPool: the
// registry of the live workers of one run of the service.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "SvcMan2/WinThread.h"
#include "ZSocket/ZSocket.h"

// Makes the session object for an accepted connection, on the worker thread.
using TSessionFactory = std::function<TZSocket*(plat::SocketHandle handle)>;

// The worker's timer period and the session's inactivity limit, both in
// seconds. The timer asks for the time-out check far more often than the
// limit, so an idle session ends within a period of reaching it. Tests
// shorten them; they apply to workers made later.
constexpr int32_t kWorkerTimerSeconds = 2;
constexpr int32_t kSessionTimeoutSeconds = 300;
void SetWorkerTiming(int32_t timerSeconds, int32_t sessionTimeoutSeconds);

// Workers that exist (made and not yet freed); falls to 0 only once every
// worker has released its session and logged its end.
int32_t LiveWorkerCount();

// Handles the calling thread's queue (the workers' last messages to the main
// window come to it) until every worker has ended or timeoutMs have passed;
// true when none is left.
bool WaitForWorkers(uint32_t timeoutMs);

class TSocketThread;

class TThreadPool {
  public:
    TThreadPool();
    // Lets every registered worker go (its Pool link cleared) and tells it to
    // stop; nobody waits for them.
    virtual ~TThreadPool();
    TThreadPool(const TThreadPool&) = delete;
    TThreadPool& operator=(const TThreadPool&) = delete;

    virtual void Unregister(TSocketThread* thread);
    void Register(TSocketThread* thread);
    size_t Count() const;

    // The list and its lock. Each worker holds a reference, so a worker that
    // ends while the pool is being destroyed still finds a live lock to take.
    // The mutex is recursive because a worker calls Unregister while it holds
    // the lock to read its Pool link.
    struct TShared {
        std::recursive_mutex Lock;
        std::vector<TSocketThread*> Workers;
    };
    const std::shared_ptr<TShared> Shared;
};

class TSocketThread : public TWinThread {
  public:
    // On the caller's thread: made suspended with its check timer, registered
    // in the pool (which must be present), resumed unless createSuspended.
    // Null when the system refuses another thread; then nothing is
    // registered and the handle is left to the caller.
    static TSocketThread* Create(TThreadPool* pool, bool createSuspended, plat::SocketHandle handle,
                                 TSessionFactory factory);
    ~TSocketThread() override;

    const char* ClassName() const override { return "TSocketThread"; }

    void ThreadEnding() override;
    void Setup() override;
    void DoTimer() override;
    // The session socket's OnFinish.
    virtual void SocketFinished(TZSocket* sender, uint8_t reason);

    TZSocket* Socket = nullptr;  // owned
    plat::SocketHandle SocketHandle = plat::kInvalidSocket;
    TSessionFactory SessionFactory;
    // The pool this thread is registered in; cleared, under the pool's lock,
    // when the pool lets the thread go.
    TThreadPool* Pool = nullptr;

  private:
    TSocketThread();
    void FreeSession();

    std::shared_ptr<TThreadPool::TShared> poolShared_;
    // Release has posted the session's free request, which the loop may not
    // have dispatched before it ended.
    bool releasePending_ = false;
    // The factory has been given SocketHandle; until then the handle is ours
    // to close.
    bool handleGiven_ = false;
};
