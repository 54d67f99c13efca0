// The platform layer: queues, sent messages, waits, timers, socket
// notifications and their re-enabling rules, host lookups.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/System.h"
#include "tests/common/Wait.h"

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kMsgA = plat::kMsgUser + 1;
constexpr uint32_t kMsgSock = 1035;
constexpr uint32_t kMsgPeerSock = 1036;  // the other end of a pair
constexpr uint32_t kMsgHost = 1034;
constexpr uint32_t kMsgDone = plat::kMsgUser + 99;

struct Event {
    uint32_t msg;
    plat::WParam wp;
    plat::LParam lp;
};

// A window on the calling thread that records what it gets.
struct Recorder {
    std::vector<Event> events;
    plat::Window window = plat::CreateWindow(
        [this](plat::Window, uint32_t m, plat::WParam wp, plat::LParam lp) -> plat::LResult {
            events.push_back({m, wp, lp});
            if (OnEvent) OnEvent(events.back());
            return 0;
        });
    ~Recorder() { plat::DestroyWindow(window); }

    // Runs the loop until pred holds or the watchdog (a timer) fires.
    bool RunUntil(const std::function<bool()>& pred, uint32_t watchdogMs = testutil::kWaitMs) {
        constexpr uintptr_t kWatchdog = 0xDD;
        plat::SetTimer(window, kWatchdog, watchdogMs);
        plat::Message msg;
        while (!pred()) {
            if (!plat::GetMessage(msg)) return false;
            if (msg.window == window && msg.message == plat::kMsgTimer && msg.wParam == kWatchdog) {
                plat::KillTimer(window, kWatchdog);
                return pred();
            }
            plat::DispatchMessage(msg);
        }
        plat::KillTimer(window, kWatchdog);
        return true;
    }
    size_t Count(uint32_t m, uint32_t event = 0) const {
        size_t n = 0;
        for (auto& e : events)
            if (e.msg == m && (event == 0 || (e.lp & 0xFFFF) == event)) ++n;
        return n;
    }
    size_t Ticks(uintptr_t id) const {
        size_t n = 0;
        for (auto& e : events) n += e.msg == plat::kMsgTimer && e.wp == id ? 1 : 0;
        return n;
    }
    // Called with every event as it is recorded.
    std::function<void(const Event&)> OnEvent;
};

// True once a thread that runs no loop of its own answers a message sent to
// one of its windows. It does so only while it waits inside a SendMessage of
// its own, so by then its own message is queued at the receiver.
bool AnswersWhileSending(plat::Window window) {
    auto answered = std::make_shared<plat::ManualResetEvent>();
    std::thread([window, answered] {
        plat::SendMessage(window, kMsgA, 0, 0);
        answered->Set();
    }).detach();
    return answered->Wait(testutil::kWaitMs);
}

TEST(Queue, PostedMessagesArriveInOrderAndQuitEndsTheLoop) {
    Recorder r;
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(plat::PostMessage(r.window, kMsgA, i, 0));
    ASSERT_TRUE(plat::PostMessage(r.window, plat::kMsgQuit, 0, 0));
    plat::RunMessageLoop();
    ASSERT_EQ(r.events.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(r.events[i].wp, static_cast<plat::WParam>(i));
}

TEST(Queue, SendFromOwnThreadRunsAtOnceAndReturnsTheAnswer) {
    int calls = 0;
    auto w = plat::CreateWindow([&](plat::Window, uint32_t, plat::WParam wp, plat::LParam) {
        ++calls;
        return static_cast<plat::LResult>(wp * 2);
    });
    EXPECT_EQ(plat::SendMessage(w, kMsgA, 21, 0), 42);
    EXPECT_EQ(calls, 1);
    plat::DestroyWindow(w);
    EXPECT_EQ(plat::SendMessage(w, kMsgA, 21, 0), 0);
    EXPECT_FALSE(plat::PostMessage(w, kMsgA, 0, 0));
    EXPECT_EQ(calls, 1);
}

TEST(Queue, SentMessageIsAnsweredBeforePostedOnesAndBlocksTheSender) {
    Recorder r;
    std::atomic<plat::LResult> answer{-1};
    plat::LResult answerWhileHandled = -2;
    r.OnEvent = [&](const Event& e) {
        if (e.wp == 3) answerWhileHandled = answer.load();
    };
    plat::Window target = r.window;
    // Two posts queued first; the sent one is handled at the next look at the queue.
    plat::PostMessage(target, kMsgA, 1, 0);
    plat::PostMessage(target, kMsgA, 2, 0);
    std::atomic<plat::Window> senderWindow{0};
    plat::ManualResetEvent made;
    std::thread sender([&] {
        senderWindow = plat::CreateWindow(plat::DefWindowProc);
        made.Set();
        answer = plat::SendMessage(target, kMsgA, 3, 0);
        plat::DestroyWindow(senderWindow);
    });
    ASSERT_TRUE(made.Wait(testutil::kWaitMs));
    // The sender's message is queued here behind the posts.
    EXPECT_TRUE(AnswersWhileSending(senderWindow));
    // The sender waits until this thread services its queue.
    EXPECT_EQ(answer.load(), -1);
    ASSERT_TRUE(r.RunUntil([&] { return r.events.size() == 3; }));
    sender.join();
    EXPECT_EQ(answerWhileHandled, -1);
    EXPECT_EQ(answer.load(), 0);
    ASSERT_EQ(r.events.size(), 3u);
    EXPECT_EQ(r.events[0].wp, 3u);
    EXPECT_EQ(r.events[1].wp, 1u);
    EXPECT_EQ(r.events[2].wp, 2u);
}

TEST(Queue, SendToAWindowWhoseThreadEndedReturnsZeroAtOnce) {
    plat::Window w = 0;
    std::thread t([&] { w = plat::CreateWindow([](auto...) -> plat::LResult { return 7; }); });
    t.join();
    EXPECT_FALSE(plat::IsWindow(w));
    EXPECT_EQ(plat::SendMessage(w, kMsgA, 0, 0), 0);
    EXPECT_FALSE(plat::PostMessage(w, kMsgA, 0, 0));
}

TEST(Queue, BlockedSenderIsReleasedWhenTheReceiverEnds) {
    std::atomic<plat::Window> w{0}, senderWindow{0};
    plat::ManualResetEvent made, senderMade, blocked;
    std::atomic<plat::LResult> answer{-1};
    std::thread receiver([&] {
        w = plat::CreateWindow([](auto...) -> plat::LResult { return 5; });
        made.Set();
        blocked.Wait(testutil::kWaitMs);
        // Ends without ever servicing its queue.
    });
    made.Wait(testutil::kWaitMs);
    std::thread sender([&] {
        senderWindow = plat::CreateWindow(plat::DefWindowProc);
        senderMade.Set();
        answer = plat::SendMessage(w, kMsgA, 0, 0);
        plat::DestroyWindow(senderWindow);
    });
    senderMade.Wait(testutil::kWaitMs);
    EXPECT_TRUE(AnswersWhileSending(senderWindow));  // the send waits at the receiver
    blocked.Set();
    receiver.join();
    sender.join();
    EXPECT_EQ(answer.load(), 0);
}

TEST(Thread, WaitServicingSentAnswersTheWaitedThreadsSend) {
    // The waited thread sends to a window of the waiting thread before it ends:
    // a plain wait would deadlock.
    int handled = 0;
    auto w = plat::CreateWindow([&](plat::Window, uint32_t, plat::WParam wp, plat::LParam) {
        ++handled;
        return static_cast<plat::LResult>(wp + 1);
    });
    std::atomic<plat::LResult> answer{0};
    auto* t = plat::Thread::Create([&] { answer = plat::SendMessage(w, kMsgA, 41, 0); }, nullptr,
                                   true, false);
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(t->HasEnded());
    t->Resume();
    EXPECT_TRUE(t->WaitServicingSent(testutil::kWaitMs));
    EXPECT_EQ(answer.load(), 42);
    EXPECT_EQ(handled, 1);
    delete t;
    plat::DestroyWindow(w);
}

TEST(Thread, SuspendedThreadRunsOnlyAfterResumeAndEndHookFollowsBody) {
    std::vector<int> order;
    std::mutex m;
    auto add = [&](int v) {
        std::lock_guard lock(m);
        order.push_back(v);
    };
    // The body notes whether it ran after Resume was called.
    std::atomic<bool> resumed{false};
    auto* t = plat::Thread::Create([&] { add(resumed ? 1 : -1); }, [&] { add(2); }, true, false);
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(t->HasEnded());
    {
        std::lock_guard lock(m);
        EXPECT_TRUE(order.empty());
    }
    resumed = true;
    t->Resume();
    EXPECT_TRUE(t->Wait(testutil::kWaitMs));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    delete t;
}

TEST(Thread, FreeWhenDoneThreadDeletesItself) {
    plat::ManualResetEvent ended;
    auto* t = plat::Thread::Create(
        nullptr, [&] { ended.Set(); }, false, true);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(ended.Wait(testutil::kWaitMs));  // LeakSanitizer would report a leak otherwise
}

// An ended thread runs the next one made: same kernel thread, nothing left
// of the queue it had, and each thread's end is seen as before.
TEST(Thread, AnEndedThreadRunsTheNextOneWithAFreshQueue) {
    uint32_t firstId = 0, secondId = 0;
    plat::Window left = 0;
    bool leftSeen = true;
    plat::Thread* first = plat::Thread::Create(
        [&] {
            firstId = plat::CurrentThreadId();
            // A window the thread does not destroy: it goes with the queue.
            left = plat::CreateWindow([](plat::Window, uint32_t, plat::WParam, plat::LParam) {
                return plat::LResult(0);
            });
            plat::PostMessage(left, plat::kMsgUser + 9, 0, 0);
        },
        nullptr, false, false);
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(first->Wait(testutil::kWaitMs));
    EXPECT_TRUE(first->HasEnded());
    delete first;
    const uint32_t deadline = plat::TickCount() + testutil::kWaitMs;
    while (plat::IdleThreadCount() == 0 && int32_t(deadline - plat::TickCount()) > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GT(plat::IdleThreadCount(), 0u);
    EXPECT_FALSE(plat::IsWindow(left));
    plat::Thread* second = plat::Thread::Create(
        [&] {
            secondId = plat::CurrentThreadId();
            // Nothing posted to the other window is waiting here.
            plat::Window own = plat::CreateWindow([](plat::Window, uint32_t, plat::WParam,
                                                     plat::LParam) { return plat::LResult(0); });
            plat::PostMessage(own, plat::kMsgQuit, 0, 0);
            plat::Message msg;
            leftSeen = false;
            while (plat::GetMessage(msg)) leftSeen = leftSeen || msg.window == left;
            plat::DestroyWindow(own);
        },
        nullptr, false, false);
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(second->Wait(testutil::kWaitMs));
    delete second;
    EXPECT_EQ(secondId, firstId);
    EXPECT_FALSE(leftSeen);
}

TEST(Event, ManualResetEventStaysSetUntilReset) {
    plat::ManualResetEvent e;
    EXPECT_FALSE(e.Wait(10));
    e.Set();
    EXPECT_TRUE(e.Wait(0));
    EXPECT_TRUE(e.Wait(0));
    e.Reset();
    EXPECT_FALSE(e.IsSet());
    std::thread t([&] {
        // Most likely while the wait below is under way; either way the
        // wait must end with the event set.
        std::this_thread::sleep_for(20ms);
        e.Set();
    });
    EXPECT_TRUE(e.Wait(testutil::kWaitMs));
    t.join();
}

TEST(Timer, TicksArriveAsTimerMessagesAndStopWhenKilled) {
    Recorder r;
    ASSERT_TRUE(plat::SetTimer(r.window, 7, 20));
    ASSERT_TRUE(r.RunUntil([&] { return r.Count(plat::kMsgTimer) >= 3; }));
    for (auto& e : r.events) EXPECT_EQ(e.wp, 7u);
    ASSERT_TRUE(plat::KillTimer(r.window, 7));
    const size_t before = r.Ticks(7);
    // A timer of the same period set after the kill is due after any tick
    // the killed one could still give, and a due tick queues in timer order.
    ASSERT_TRUE(plat::SetTimer(r.window, 8, 20));
    ASSERT_TRUE(r.RunUntil([&] { return r.Ticks(8) == 1; }));
    plat::KillTimer(r.window, 8);
    EXPECT_EQ(r.Ticks(7), before);
}

// A worker's queue costs two descriptors (its wait and its wake-up), timer
// included; they go with the queue.
TEST(Timer, LateTicksDoNotPileUp) {
    Recorder r;
    ASSERT_TRUE(plat::SetTimer(r.window, 1, 5));
    // The passing time is what is tested here: twenty periods without a loop.
    std::this_thread::sleep_for(100ms);
    plat::PostMessage(r.window, kMsgDone, 0, 0);
    ASSERT_TRUE(r.RunUntil([&] { return r.Count(kMsgDone) == 1; }));
    EXPECT_LE(r.Count(plat::kMsgTimer), 1u);
    plat::KillTimer(r.window, 1);
}

// ---------------------------------------------------------------------------
// Sockets
// ---------------------------------------------------------------------------

struct Listener {
    plat::SocketHandle fd = plat::OpenTcpSocket();
    uint16_t port = 0;
    Listener() {
        EXPECT_TRUE(plat::BindSocket(fd, plat::ParseIPv4("127.0.0.1"), 0));
        EXPECT_TRUE(plat::ListenSocket(fd, 5));
        port = plat::LocalPort(fd);
    }
    ~Listener() { plat::CloseSocketHandle(fd); }
};

// Connects a client socket and returns it with its accepted peer.
std::pair<plat::SocketHandle, plat::SocketHandle> ConnectedPair(Listener& l) {
    auto c = plat::OpenTcpSocket();
    plat::ConnectSocket(c, plat::ParseIPv4("127.0.0.1"), plat::HostToNet16(l.port));
    plat::SocketHandle s = plat::kInvalidSocket;
    EXPECT_TRUE(testutil::WaitUntil([&] {
        s = plat::AcceptSocket(l.fd);
        return s >= 0;
    }));
    return {c, s};
}

TEST(Socket, ReadableEventIsNotRepeatedUntilRecvThenRepeatedWhileDataRemains) {
    Listener l;
    auto [c, s] = ConnectedPair(l);
    Recorder r;
    ASSERT_TRUE(plat::AsyncSelect(s, r.window, kMsgSock, plat::kEventRead | plat::kEventClose));
    ASSERT_EQ(plat::SendSocket(c, "abcdef", 6), 6);
    ASSERT_TRUE(r.RunUntil([&] { return r.Count(kMsgSock, plat::kEventRead) == 1; }));
    // No second readable event before a receive call, however often the
    // queue looks at the socket.
    testutil::Settle();
    EXPECT_EQ(r.Count(kMsgSock, plat::kEventRead), 1u);
    EXPECT_EQ(r.events.front().wp, static_cast<plat::WParam>(s));
    // A partial read leaves data: another readable event follows.
    char buf[16];
    ASSERT_EQ(plat::RecvSocket(s, buf, 2), 2);
    ASSERT_TRUE(r.RunUntil([&] { return r.Count(kMsgSock, plat::kEventRead) == 2; }));
    ASSERT_EQ(plat::RecvSocket(s, buf, sizeof buf), 4);
    EXPECT_EQ(std::string(buf, 4), "cdef");
    plat::CloseSocketHandle(c);
    plat::CloseSocketHandle(s);
}

TEST(Socket, PeerCloseComesOnceAndOnlyAfterAllDataWasOffered) {
    Listener l;
    auto [c, s] = ConnectedPair(l);
    Recorder r;
    ASSERT_TRUE(plat::AsyncSelect(s, r.window, kMsgSock, plat::kEventRead | plat::kEventClose));
    std::string data(5000, 'x');
    ASSERT_EQ(plat::SendSocket(c, data.data(), data.size()), 5000);
    plat::CloseSocketHandle(c);
    std::string got;
    bool closedEarly = false;
    ASSERT_TRUE(r.RunUntil([&] {
        for (auto& e : r.events) {
            if ((e.lp & 0xFFFF) == plat::kEventClose) {
                if (got.size() < 5000) closedEarly = true;
                return true;
            }
        }
        if (!r.events.empty() && (r.events.back().lp & 0xFFFF) == plat::kEventRead) {
            char buf[1000];
            int n = plat::RecvSocket(s, buf, sizeof buf);
            if (n > 0) got.append(buf, n);
            r.events.back().lp = 0;  // taken
        }
        return false;
    }));
    EXPECT_FALSE(closedEarly);
    EXPECT_EQ(got, data);
    EXPECT_EQ(r.Count(kMsgSock, plat::kEventClose), 1u);
    plat::CloseSocketHandle(s);
}

TEST(Socket, ResetPeerGivesCloseWithConnectionResetError) {
    Listener l;
    auto [c, s] = ConnectedPair(l);
    Recorder r;
    ASSERT_TRUE(plat::AsyncSelect(s, r.window, kMsgSock, plat::kEventRead | plat::kEventClose));
    // Unread data at close makes the kernel send a reset.
    char junk[10] = {};
    ASSERT_TRUE(plat::AsyncSelect(c, r.window, kMsgPeerSock, plat::kEventRead));
    ASSERT_EQ(plat::SendSocket(s, junk, sizeof junk), 10);
    ASSERT_TRUE(r.RunUntil([&] { return r.Count(kMsgPeerSock, plat::kEventRead) == 1; }));
    plat::CloseSocketHandle(c);
    ASSERT_TRUE(r.RunUntil([&] { return r.Count(kMsgSock, plat::kEventClose) == 1; }));
    if (testutil::UnderWine())
        GTEST_SKIP() << "wine reports a reset peer's close without its error (Windows: 10054)";
    for (auto& e : r.events) {
        if ((e.lp & 0xFFFF) == plat::kEventClose) {
            EXPECT_EQ(e.lp >> 16, plat::kErrConnReset);
        }
    }
    plat::CloseSocketHandle(s);
}

TEST(Socket, ConnectFinishesOnceThenWritableOnceAndAgainOnlyAfterABlockedSend) {
    Listener l;
    Recorder r;
    auto c = plat::OpenTcpSocket();
    ASSERT_TRUE(plat::AsyncSelect(
        c, r.window, kMsgSock,
        plat::kEventRead | plat::kEventWrite | plat::kEventConnect | plat::kEventClose));
    bool ok = plat::ConnectSocket(c, plat::ParseIPv4("127.0.0.1"), plat::HostToNet16(l.port));
    if (!ok) {
        EXPECT_EQ(plat::LastSocketError(), plat::kErrWouldBlock);
    }
    ASSERT_TRUE(r.RunUntil([&] { return r.Count(kMsgSock, plat::kEventWrite) == 1; }));
    EXPECT_EQ(r.Count(kMsgSock, plat::kEventConnect), 1u);
    EXPECT_EQ(r.events[0].lp, static_cast<plat::LParam>(plat::kEventConnect));  // no error
    // Fill the send buffer until a send would block, then drain at the peer.
    plat::SetSendBufferSize(c, 4096);
    std::string chunk(65536, 'y');
    int blockedAfter = 0;
    for (int i = 0; i < 10000; ++i) {
        if (plat::SendSocket(c, chunk.data(), chunk.size()) < 0) {
            EXPECT_EQ(plat::LastSocketError(), plat::kErrWouldBlock);
            break;
        }
        ++blockedAfter;
    }
    EXPECT_EQ(r.Count(kMsgSock, plat::kEventWrite), 1u);
    plat::SocketHandle s = plat::AcceptSocket(l.fd);
    ASSERT_GE(s, 0);
    std::atomic<bool> stop{false};
    std::thread drain([&] {
        char buf[65536];
        while (!stop) {
            if (plat::RecvSocket(s, buf, sizeof buf) <= 0) std::this_thread::sleep_for(1ms);
        }
    });
    ASSERT_TRUE(r.RunUntil([&] { return r.Count(kMsgSock, plat::kEventWrite) == 2; }));
    stop = true;
    drain.join();
    plat::CloseSocketHandle(c);
    plat::CloseSocketHandle(s);
}

TEST(Socket, RefusedConnectionReportsItsErrorOnce) {
    uint16_t port;
    {
        Listener l;
        port = l.port;
    }  // closed: nobody listens there now
    Recorder r;
    auto c = plat::OpenTcpSocket();
    ASSERT_TRUE(plat::AsyncSelect(c, r.window, kMsgSock,
                                  plat::kEventRead | plat::kEventConnect | plat::kEventClose));
    plat::ConnectSocket(c, plat::ParseIPv4("127.0.0.1"), plat::HostToNet16(port));
    ASSERT_TRUE(r.RunUntil([&] { return r.Count(kMsgSock) >= 1; }));
    testutil::Settle();
    ASSERT_EQ(r.Count(kMsgSock), 1u);
    EXPECT_EQ(r.events[0].lp & 0xFFFF, plat::kEventConnect);
    EXPECT_EQ(r.events[0].lp >> 16, plat::kErrConnRefused);
    plat::CloseSocketHandle(c);
}

TEST(Socket, IncomingConnectionIsReEnabledByAccept) {
    Listener l;
    Recorder r;
    ASSERT_TRUE(plat::AsyncSelect(l.fd, r.window, kMsgSock, plat::kEventAccept));
    auto c1 = plat::OpenTcpSocket();
    auto c2 = plat::OpenTcpSocket();
    for (auto c : {c1, c2})
        ASSERT_TRUE(plat::AsyncSelect(c, r.window, kMsgPeerSock, plat::kEventConnect));
    plat::ConnectSocket(c1, plat::ParseIPv4("127.0.0.1"), plat::HostToNet16(l.port));
    plat::ConnectSocket(c2, plat::ParseIPv4("127.0.0.1"), plat::HostToNet16(l.port));
    // Both connections made, so both wait at the listener.
    ASSERT_TRUE(r.RunUntil([&] {
        return r.Count(kMsgSock, plat::kEventAccept) == 1 &&
               r.Count(kMsgPeerSock, plat::kEventConnect) == 2;
    }));
    testutil::Settle();
    EXPECT_EQ(r.Count(kMsgSock, plat::kEventAccept), 1u);  // two waiting, one event
    auto a1 = plat::AcceptSocket(l.fd);
    ASSERT_GE(a1, 0);
    ASSERT_TRUE(r.RunUntil([&] { return r.Count(kMsgSock, plat::kEventAccept) == 2; }));
    auto a2 = plat::AcceptSocket(l.fd);
    ASSERT_GE(a2, 0);
    EXPECT_EQ(plat::PeerAddress(a1), "127.0.0.1");
    for (auto h : {c1, c2, a1, a2}) plat::CloseSocketHandle(h);
}

TEST(Socket, TakenPortFailsWithAddressInUse) {
    Listener l;
    auto s = plat::OpenTcpSocket();
    EXPECT_FALSE(plat::BindSocket(s, 0, plat::HostToNet16(l.port)));
    EXPECT_EQ(plat::LastSocketError(), plat::kErrAddrInUse);
    plat::CloseSocketHandle(s);
}

TEST(Address, ParseAndFormat) {
    EXPECT_EQ(plat::FormatIPv4(plat::ParseIPv4("127.0.0.1")), "127.0.0.1");
    EXPECT_EQ(plat::ParseIPv4("255.255.255.255"), plat::kNoAddress);
    EXPECT_EQ(plat::ParseIPv4("mail.example"), plat::kNoAddress);
    EXPECT_EQ(plat::ParseIPv4(""), plat::kNoAddress);
}

// ---------------------------------------------------------------------------
// Host lookup
// ---------------------------------------------------------------------------

TEST(Lookup, LocalhostIsAnsweredOnceWithItsAddress) {
    Recorder r;
    uint32_t h = plat::AsyncGetHostByName(r.window, kMsgHost, "localhost");
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(r.RunUntil([&] { return r.Count(kMsgHost) == 1; }));
    EXPECT_EQ(r.events[0].wp, h);
    EXPECT_EQ(r.events[0].lp >> 16, 0);
    // Both families are asked for: the hosts file may list ::1 as well.
    const std::vector<plat::IpAddress> found = plat::TakeLookupResults(h);
    EXPECT_NE(
        std::find(found.begin(), found.end(), plat::LoopbackAddress(plat::AddressFamily::IPv4)),
        found.end());
    for (const plat::IpAddress& a : found)
        EXPECT_TRUE(a == plat::LoopbackAddress(a.Family)) << plat::FormatAddress(a);
    EXPECT_TRUE(plat::TakeLookupResults(h).empty());  // taken once
}

TEST(Lookup, NameThatCannotExistGivesHostNotFound) {
    Recorder r;
    uint32_t h = plat::AsyncGetHostByName(r.window, kMsgHost, "no-such-host.invalid");
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(r.RunUntil([&] { return r.Count(kMsgHost) == 1; }, 20000));
    int err = static_cast<int>(r.events[0].lp >> 16);
    EXPECT_TRUE(err == plat::kErrHostNotFound || err == plat::kErrTryAgain) << err;
}

TEST(Lookup, CancelledLookupsAnswerIsDropped) {
    Recorder r;
    plat::PumpPendingMessages();  // nothing left to wake the queue but the answer
    uint32_t a = plat::AsyncGetHostByName(r.window, kMsgHost, "localhost");
    // Let it be answered (but not taken) first: its answer must not arrive either.
    EXPECT_TRUE(testutil::WaitForQueueWork(testutil::kWaitMs));
    uint32_t b = plat::AsyncGetHostByName(r.window, kMsgHost, "localhost");
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, a);
    EXPECT_TRUE(plat::CancelLookup(a));
    ASSERT_TRUE(r.RunUntil([&] { return r.Count(kMsgHost) == 1; }));
    testutil::Settle();
    EXPECT_EQ(r.Count(kMsgHost), 1u);
    EXPECT_EQ(r.events[0].wp, b);
    EXPECT_FALSE(plat::CancelLookup(a));
}

TEST(Misc, TickSourceIsInjectableAndThreadIdsDiffer) {
    plat::SetTickSource([] { return 0xFFFFFFF0u; });
    EXPECT_EQ(plat::TickCount(), 0xFFFFFFF0u);
    plat::SetTickSource(nullptr);
    uint32_t a = plat::TickCount();
    // The real clock against real time passing.
    std::this_thread::sleep_for(20ms);
    EXPECT_GE(static_cast<uint32_t>(plat::TickCount() - a), 15u);
    uint32_t other = 0;
    std::thread([&] { other = plat::CurrentThreadId(); }).join();
    EXPECT_NE(other, plat::CurrentThreadId());
    EXPECT_TRUE(plat::IsLeadByte(0x81));
    EXPECT_TRUE(plat::IsLeadByte(0xFE));
    EXPECT_FALSE(plat::IsLeadByte(0x80));
    EXPECT_FALSE(plat::IsLeadByte(0xFF));
    EXPECT_FALSE(plat::ExecutablePath().empty());
    EXPECT_EQ(plat::LocalDateTimeText().size(), 19u);
}

}  // namespace
