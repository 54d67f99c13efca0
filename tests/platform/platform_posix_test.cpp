// What only the Linux half has: descriptors behind a queue, errno values in
// the WinSock numbering, receive buffers under net.core.rmem_max.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <thread>

#include "platform/platform.h"
#include "platform/spare_descriptor.h"

namespace {

TEST(Queue, AQueueWithAWindowAndATimerHoldsTwoDescriptors) {
    int before = -1, with = -1, after = -1;
    bool ticked = false;
    std::thread([&] {
        before = plat::OpenDescriptorCount();
        const plat::Window window = plat::CreateWindow(
            [](plat::Window, uint32_t, plat::WParam, plat::LParam) { return plat::LResult(0); });
        ASSERT_NE(window, 0u);
        ASSERT_TRUE(plat::SetTimer(window, 3, 10));
        with = plat::OpenDescriptorCount();
        plat::Message msg;
        const uint32_t deadline = plat::TickCount() + 5000;
        while (!ticked && int32_t(deadline - plat::TickCount()) > 0 && plat::GetMessage(msg))
            ticked = msg.message == plat::kMsgTimer && msg.wParam == 3;
        plat::ReleaseThreadQueue();
        after = plat::OpenDescriptorCount();
    }).join();
    EXPECT_TRUE(ticked);
    EXPECT_EQ(with - before, 2);
    EXPECT_EQ(after, before);
}

TEST(Socket, ErrnoValuesMapToTheWinSockNumbers) {
    struct Case {
        int err;
        int code;
    };
    // errno values of Linux.
    for (auto [err, code] :
         {Case{98, 10048}, Case{111, 10061}, Case{11, 10035}, Case{104, 10054}, Case{32, 10058},
          Case{107, 10057}, Case{13, 10013}, Case{110, 10060}, Case{113, 10065}, Case{24, 10024}})
        EXPECT_EQ(plat::MapErrno(err), code) << err;
}

}  // namespace

// A receive buffer set on a new socket is what the kernel then keeps (it
// counts its own bookkeeping on top), instead of its small growing start;
// where the system grants no buffer that large, nothing is set.
TEST(Sockets, ReceiveBufferSizeIsSetOnlyWhereTheSystemGrantsIt) {
    auto bufferOf = [](plat::SocketHandle s) {
        int size = 0;
        socklen_t length = sizeof size;
        EXPECT_EQ(getsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, &length), 0);
        return size;
    };
    const size_t limit = plat::ReceiveBufferLimit();
    ASSERT_GT(limit, 0u) << "net.core.rmem_max unreadable";
    for (const size_t wanted : {limit / 2, limit + 1}) {
        SCOPED_TRACE(wanted);
        const plat::SocketHandle s = plat::OpenTcpSocket();
        ASSERT_NE(s, plat::kInvalidSocket);
        const int before = bufferOf(s);
        const bool set = plat::SetReceiveBufferSize(s, wanted);
        EXPECT_EQ(set, wanted <= limit);
        if (set) {
            EXPECT_GE(size_t(bufferOf(s)), wanted);
        } else {
            EXPECT_EQ(bufferOf(s), before);
        }
        plat::CloseSocketHandle(s);
    }
}
