// The background sender: texts leave whole and in order while the owner goes
// on, reports come and are coalesced until taken, a peer that leaves ends
// the sending with an error, Stop returns while the peer takes nothing, and
// an idle thread ends (giving its descriptor back) and comes back. On a real
// loopback connection.
#include "platform/socket_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/spare_descriptor.h"
#include "tests/common/LoopbackClient.h"
#include "tests/common/Wait.h"

namespace {

// A connection on loopback: the writer sends on our end, the test reads the
// peer's. Our end's send buffer is fixed and small, so a peer that reads
// nothing soon leaves the writer waiting for room.
struct TPair {
    testutil::TLoopbackClient Peer;
    plat::SocketHandle Ours = plat::kInvalidSocket;
    TPair() {
        EXPECT_TRUE(Peer.OpenPair(Ours));
        plat::SetSendBufferSize(Ours, 64 << 10);
    }
    ~TPair() {
        if (Ours != plat::kInvalidSocket) plat::CloseSocketHandle(Ours);
    }
    // Reads from the peer's end until `count` octets are in (or 10 s pass).
    std::string ReadPeer(size_t count) { return Peer.Read(count, 10000); }
};

std::string Text(size_t size, char fill) {
    std::string text(size, fill);
    text.back() = '\n';
    return text;
}

TEST(SocketWriter, TextsLeaveWholeAndInOrder) {
    TPair pair;
    std::atomic<int> reports{0};
    plat::SocketWriter writer(pair.Ours, [&] { ++reports; });
    std::string expected;
    for (int i = 0; i < 40; ++i) {
        std::string text = Text(100000 + size_t(i), char('a' + i % 26));
        expected += text;
        ASSERT_TRUE(writer.Push(text));
    }
    EXPECT_GT(writer.PendingBytes(), 0u) << "the peer has read nothing yet";
    const std::string got = pair.ReadPeer(expected.size());
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "the octets differ or came out of order";
    EXPECT_TRUE(testutil::WaitUntil([&] { return writer.PendingBytes() == 0; }));
    EXPECT_EQ(writer.Error(), 0);
    EXPECT_GE(reports.load(), 1);
}

TEST(SocketWriter, ReportsWaitUntilTaken) {
    TPair pair;
    std::atomic<int> reports{0};
    plat::SocketWriter writer(pair.Ours, [&] { ++reports; });
    for (int i = 0; i < 3; ++i) {
        std::string text = Text(1000, 'x');
        ASSERT_TRUE(writer.Push(text));
    }
    ASSERT_TRUE(testutil::WaitUntil([&] { return writer.PendingBytes() == 0; }));
    // Three texts sent, one report: the first was never taken.
    EXPECT_EQ(reports.load(), 1);
    writer.TakeReport();
    std::string text = Text(1000, 'y');
    ASSERT_TRUE(writer.Push(text));
    EXPECT_TRUE(testutil::WaitUntil([&] { return reports.load() == 2; }));
    EXPECT_EQ(pair.ReadPeer(4000).size(), 4000u);
}

TEST(SocketWriter, APeerThatLeavesEndsTheSendingWithAnError) {
    TPair pair;
    std::atomic<int> reports{0};
    plat::SocketWriter writer(pair.Ours, [&] { ++reports; });
    pair.Peer.Close();
    std::string text = Text(1 << 20, 'z');
    ASSERT_TRUE(writer.Push(text));
    ASSERT_TRUE(testutil::WaitUntil([&] { return writer.Error() != 0; }));
    // The peer's reset, or (once that has been taken) the end of sending;
    // Windows may also call it an aborted connection.
    EXPECT_TRUE(writer.Error() == plat::kErrConnReset || writer.Error() == 10058 ||
                writer.Error() == 10053)
        << writer.Error();
    EXPECT_TRUE(testutil::WaitUntil([&] { return reports.load() == 1; }));
    EXPECT_GT(writer.PendingBytes(), 0u) << "what never left still counts as pending";
}

TEST(SocketWriter, StopReturnsWhileThePeerTakesNothing) {
    TPair pair;
    plat::SocketWriter writer(pair.Ours, nullptr);
    // Far more than the socket holds: once the first texts have gone the
    // thread waits for room.
    for (int i = 0; i < 256; ++i) {
        std::string text = Text(16 << 10, 'q');
        ASSERT_TRUE(writer.Push(text));
    }
    ASSERT_TRUE(testutil::WaitUntil([&] { return writer.PendingBytes() < (256u << 14); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_GT(writer.PendingBytes(), 0u);
    const auto started = std::chrono::steady_clock::now();
    writer.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(writer.Error(), 0);
    // Stopped, it takes nothing more.
    std::string late = Text(10, 'l');
    EXPECT_TRUE(writer.Push(late));
    EXPECT_GT(writer.PendingBytes(), 0u);
}

TEST(SocketWriter, AnIdleThreadEndsAndTheNextTextStartsAnother) {
    TPair pair;
    plat::SocketWriter writer(pair.Ours, nullptr, 20);
    const int idleDescriptors = plat::OpenDescriptorCount();
    std::string first = Text(100, '1');
    ASSERT_TRUE(writer.Push(first));
    EXPECT_EQ(pair.ReadPeer(100).size(), 100u);
    EXPECT_EQ(writer.ThreadsStarted(), 1u);
#ifndef _WIN32
    // An idle writer holds no descriptor of its own.
    EXPECT_TRUE(
        testutil::WaitUntil([&] { return plat::OpenDescriptorCount() == idleDescriptors; }));
#else
    (void)idleDescriptors;
#endif
    // Well past the idle time: the thread has ended; the next text brings
    // another and still arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::string second = Text(100, '2');
    ASSERT_TRUE(writer.Push(second));
    EXPECT_EQ(pair.ReadPeer(100), Text(100, '2'));
    EXPECT_EQ(writer.ThreadsStarted(), 2u);
}

}  // namespace

#ifndef _WIN32  // the Linux writer's wake-up descriptor
namespace {

// With no descriptor left for its wake-up, the sender still sends, and Stop
// still ends a wait for room (it looks for Stop now and then).
TEST(SocketWriter, WithoutADescriptorForItsWakeUpStopStillEndsAWait) {
    TPair pair;
    plat::SocketWriter writer(pair.Ours, nullptr);
    const uint64_t limit = plat::OpenFileSoftLimit();
    const int descriptors = plat::OpenDescriptorCount();
    ASSERT_TRUE(plat::SetOpenFileSoftLimit(0));
    std::string first = Text(16 << 10, 'w');
    const bool pushed = writer.Push(first);  // starts the thread
    ASSERT_TRUE(plat::SetOpenFileSoftLimit(limit));
    ASSERT_TRUE(pushed) << "a thread is made without descriptors";
    EXPECT_EQ(plat::OpenDescriptorCount(), descriptors) << "the thread runs without a wake-up";
    for (int i = 1; i < 256; ++i) {
        std::string text = Text(16 << 10, 'w');
        ASSERT_TRUE(writer.Push(text));
    }
    ASSERT_TRUE(testutil::WaitUntil([&] { return writer.PendingBytes() < (256u << 14); }));
    const auto started = std::chrono::steady_clock::now();
    writer.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_EQ(writer.Error(), 0);
}

}  // namespace
#endif
