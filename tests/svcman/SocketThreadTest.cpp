// TSocketThread and TThreadPool with a plain session socket on a real
// loopback connection: the worker's end, its release of the session, the
// pool's let-go, and the live-connection count.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "SvcMan2/SvcMan2.h"
#include "SvcTestUtil.h"
#include "ZSocket/ZSocket.h"
#include "tests/common/LogCapture.h"
#include "tests/common/LoopbackClient.h"
#include "tests/common/TestClock.h"
#include "tests/common/Wait.h"

namespace {

using testutil::kWaitMs;

// A session that is a plain socket on the accepted handle; it raises from
// DoRead when the client sends "RAISE".
class TPlainSession : public TZSocket {
  public:
    const char* ClassName() const override { return "TPlainSession"; }
    void DoRead() override {
        char buf[256];
        const int n = RecvBuf(buf, sizeof buf);
        if (n > 0 && std::string(buf, size_t(n)).find("RAISE") != std::string::npos)
            throw EZError("session handler failed");
        CheckError();
    }
    void DoWrite() override {
        TZSocket::DoWrite();
        Writables.fetch_add(1);
    }
    // Writable events taken, in every session so far.
    static inline std::atomic<int> Writables{0};
};

TZSocket* MakePlainSession(plat::SocketHandle handle) {
    auto* session = new TPlainSession();
    session->AttachSocket(handle);
    return session;
}

// A listener on the test thread whose accepted handles are handed to
// workers, counted as the service counts them.
class WorkerFixture : public testing::Test {
  protected:
    void SetUp() override {
        baseCount_ = ConnectionCount.load();
        baseWorkers_ = LiveWorkerCount();
        listener_ = plat::OpenTcpSocket();
        ASSERT_TRUE(plat::BindSocket(listener_, plat::ParseIPv4("127.0.0.1"), 0));
        ASSERT_TRUE(plat::ListenSocket(listener_, 16));
        port_ = plat::LocalPort(listener_);
    }
    void TearDown() override {
        plat::CloseSocketHandle(listener_);
        EXPECT_TRUE(testutil::WaitUntil([&] { return LiveWorkerCount() == baseWorkers_; }));
        SetWorkerTiming(kWorkerTimerSeconds, kSessionTimeoutSeconds);
    }

    // Connects a client and starts a worker on the accepted end.
    bool StartWorker(TThreadPool& pool, testutil::TLoopbackClient& client,
                     TSessionFactory factory = MakePlainSession) {
        if (!client.Connect(port_)) return false;
        plat::SocketHandle accepted = plat::kInvalidSocket;
        if (!testutil::WaitUntil([&] {
                accepted = plat::AcceptSocket(listener_);
                return accepted != plat::kInvalidSocket;
            }))
            return false;
        ConnectionCount.fetch_add(1);
        if (TSocketThread::Create(&pool, false, accepted, std::move(factory)) != nullptr)
            return true;
        ConnectionCount.fetch_sub(1);
        plat::CloseSocketHandle(accepted);
        return false;
    }

    bool CountsBack() {
        return testutil::WaitUntil([&] {
            return ConnectionCount.load() == baseCount_ && LiveWorkerCount() == baseWorkers_;
        });
    }

    int32_t baseCount_ = 0;
    int32_t baseWorkers_ = 0;
    plat::SocketHandle listener_ = plat::kInvalidSocket;
    uint16_t port_ = 0;
};

TEST_F(WorkerFixture, SessionEndLogsStoppedDestroyedTerminatedInOrder) {
    testutil::TLogCapture log;
    TThreadPool pool;
    testutil::TLoopbackClient client;
    ASSERT_TRUE(StartWorker(pool, client));
    ASSERT_TRUE(testutil::WaitUntil(
        [&] { return log.CountEnding("Add TPlainSession; [127.0.0.1]") == 1; }));
    EXPECT_EQ(pool.Count(), 1u);
    client.Close();  // the session finishes with reason 3 (peer closed)
    ASSERT_TRUE(CountsBack());
    EXPECT_EQ(pool.Count(), 0u);  // the worker unregistered itself

    const std::string prefix =
        testutil::ThreadPrefixOf(log.Ending("Add TPlainSession; [127.0.0.1]")[0].Text);
    ASSERT_FALSE(prefix.empty());
    std::vector<std::string> ours;
    for (const auto& line : log.Lines())
        if (line.Text.rfind(prefix, 0) == 0) ours.push_back(line.Text.substr(prefix.size()));
    const std::vector<std::string> tail = {"TPlainSession Stopped: 127.0.0.1; Reason: 3",
                                           "TPlainSession Destroyed", "Terminated."};
    ASSERT_GE(ours.size(), tail.size());
    EXPECT_EQ(std::vector<std::string>(ours.end() - 3, ours.end()), tail);
}

TEST_F(WorkerFixture, PoolRegistersOnceAndIgnoresUnknownThreads) {
    TThreadPool pool;
    testutil::TLoopbackClient client;
    ASSERT_TRUE(StartWorker(pool, client));
    ASSERT_EQ(pool.Count(), 1u);
    TSocketThread* worker = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(pool.Shared->Lock);
        worker = pool.Shared->Workers.front();
    }
    pool.Register(worker);
    EXPECT_EQ(pool.Count(), 1u);
    pool.Unregister(reinterpret_cast<TSocketThread*>(&pool));  // never registered
    EXPECT_EQ(pool.Count(), 1u);
    client.Close();
    ASSERT_TRUE(CountsBack());
}

TEST_F(WorkerFixture, DestroyingThePoolLetsEveryWorkerGoAndTheyReleaseTheirSessions) {
    testutil::TLogCapture log;
    constexpr int kWorkers = 3;
    auto pool = std::make_unique<TThreadPool>();
    testutil::TLoopbackClient clients[kWorkers];
    for (auto& client : clients) ASSERT_TRUE(StartWorker(*pool, client));
    ASSERT_TRUE(testutil::WaitUntil(
        [&] { return log.CountEnding("Add TPlainSession; [127.0.0.1]") == kWorkers; }));
    ASSERT_EQ(pool->Count(), size_t(kWorkers));
    std::weak_ptr<TThreadPool::TShared> shared = pool->Shared;

    pool.reset();  // does not wait for the workers

    for (auto& client : clients) EXPECT_TRUE(client.WaitClosed()) << "connection left open";
    ASSERT_TRUE(CountsBack());
    EXPECT_EQ(log.CountEnding("Terminated."), size_t(kWorkers));
    EXPECT_EQ(log.CountEnding("TPlainSession Destroyed"), size_t(kWorkers));
    // Let go without their sessions finishing: no " Stopped: " line.
    EXPECT_EQ(log.CountEnding("Reason: 3"), 0u);
    // The workers held the list's lock alive; with them gone it is freed.
    EXPECT_TRUE(testutil::WaitUntil([&] { return shared.expired(); }));
}

TEST_F(WorkerFixture, ExceptionInSessionHandlerEndsTheWorkerAndReleasesTheSession) {
    testutil::TLogCapture log;
    TThreadPool pool;
    testutil::TLoopbackClient client;
    ASSERT_TRUE(StartWorker(pool, client));
    ASSERT_TRUE(testutil::WaitUntil(
        [&] { return log.CountEnding("Add TPlainSession; [127.0.0.1]") == 1; }));
    ASSERT_TRUE(client.Send("RAISE\r\n"));
    EXPECT_TRUE(client.WaitClosed());
    ASSERT_TRUE(CountsBack());
    const auto lines = log.Ending("! Exception: session handler failed, from TSocketThread class");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].Level, 3);
    EXPECT_EQ(lines[1].Level, 4);
    EXPECT_EQ(log.CountEnding("TPlainSession Destroyed"), 1u);
    EXPECT_EQ(log.CountEnding("Terminated."), 1u);
}

TEST_F(WorkerFixture, IdleSessionTimesOutWithReasonFour) {
    SetWorkerTiming(1, 1);
    testutil::TLogCapture log;
    TThreadPool pool;
    testutil::TLoopbackClient client;
    ASSERT_TRUE(StartWorker(pool, client));
    // Between one and two periods after the last network event.
    EXPECT_TRUE(client.WaitClosed(5000));
    ASSERT_TRUE(CountsBack());
    EXPECT_EQ(log.CountEnding("TPlainSession Stopped: 127.0.0.1; Reason: 4"), 1u);
}

// With the service's own timing (a 300-s limit), an idle session ends within
// one check period of reaching the limit: the test clock jumps past it and
// the worker's next check, a couple of seconds later at most, ends it.
TEST_F(WorkerFixture, TheLimitHoldsToWithinACheckPeriod) {
    ASSERT_LT(kWorkerTimerSeconds, 10);
    testutil::TTestClock clock;
    testutil::TLogCapture log;
    TThreadPool pool;
    testutil::TLoopbackClient client;
    const int writables = TPlainSession::Writables.load();
    ASSERT_TRUE(StartWorker(pool, client));
    ASSERT_TRUE(testutil::WaitUntil(
        [&] { return log.CountEnding("Add TPlainSession; [127.0.0.1]") == 1u; }));
    // The connection's first writable event is activity too, and the worker
    // may take it after the line above: the clock moves on only after it.
    ASSERT_TRUE(testutil::WaitUntil([&] { return TPlainSession::Writables.load() > writables; }));
    clock.Advance(kSessionTimeoutSeconds * 1000u);
    EXPECT_TRUE(client.WaitClosed((kWorkerTimerSeconds + 2) * 1000));
    ASSERT_TRUE(CountsBack());
    EXPECT_EQ(log.CountEnding("TPlainSession Stopped: 127.0.0.1; Reason: 4"), 1u);
}

// The pool is destroyed while its worker is still suspended, before it has
// made its window: the stop is not lost, the loop never runs, and the session
// the worker made is released.
TEST_F(WorkerFixture, StopBeforeTheWorkerMadeItsWindowStillEndsIt) {
    testutil::TLogCapture log;
    auto pool = std::make_unique<TThreadPool>();
    testutil::TLoopbackClient client;
    ASSERT_TRUE(client.Connect(port_));
    plat::SocketHandle accepted = plat::kInvalidSocket;
    ASSERT_TRUE(testutil::WaitUntil([&] {
        accepted = plat::AcceptSocket(listener_);
        return accepted != plat::kInvalidSocket;
    }));
    ConnectionCount.fetch_add(1);
    TSocketThread* worker = TSocketThread::Create(pool.get(), true, accepted, MakePlainSession);
    ASSERT_NE(worker, nullptr);
    EXPECT_EQ(worker->Wnd.load(), 0u);
    pool.reset();  // Stop while there is no window to post to
    EXPECT_TRUE(worker->StopRequested.load());
    EXPECT_EQ(worker->Pool, nullptr);
    worker->Resume();
    EXPECT_TRUE(client.WaitClosed());
    ASSERT_TRUE(CountsBack());
    EXPECT_EQ(log.CountEnding("TPlainSession Destroyed"), 1u);
    EXPECT_EQ(log.CountEnding("Terminated."), 1u);
}

TEST_F(WorkerFixture, FactoryWithoutSessionClosesTheConnectionAndEnds) {
    testutil::TLogCapture log;
    TThreadPool pool;
    testutil::TLoopbackClient client;
    ASSERT_TRUE(StartWorker(pool, client, [](plat::SocketHandle) { return nullptr; }));
    EXPECT_TRUE(client.WaitClosed());
    ASSERT_TRUE(CountsBack());
    EXPECT_EQ(log.CountEnding("Terminated."), 1u);
}

TEST_F(WorkerFixture, RaisingFactoryEndsTheThreadAtOnce) {
    testutil::TLogCapture log;
    TThreadPool pool;
    testutil::TLoopbackClient client;
    ASSERT_TRUE(StartWorker(pool, client, [](plat::SocketHandle handle) -> TZSocket* {
        plat::CloseSocketHandle(handle);  // a factory that gave up the handle
        throw EZError("Winsock Startup Failed");
    }));
    EXPECT_TRUE(client.WaitClosed());
    ASSERT_TRUE(CountsBack());
    EXPECT_EQ(log.CountEnding("! Exception: Winsock Startup Failed, from TSocketThread class"), 1u);
    EXPECT_EQ(log.CountEnding("Terminated."), 1u);
}

}  // namespace
