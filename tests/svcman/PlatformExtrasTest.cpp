// The platform pieces the service programs add: termination signals read
// from a descriptor inside a queue-serving wait, the spare descriptor, and
// free memory given back.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/signals.h"
#include "platform/spare_descriptor.h"

namespace {

TEST(TerminationSignals, PendingSignalMakesTheWaitReturnReadable) {
    const int fd = plat::BlockTerminationSignals();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(plat::TakeTerminationSignal(fd), 0);  // nothing pending yet
    EXPECT_EQ(plat::ServeQueueUntil(fd, 50, nullptr), plat::ServeResult::TimedOut);
    std::raise(SIGTERM);  // blocked: stays pending for the descriptor
    EXPECT_EQ(plat::ServeQueueUntil(fd, 5000, nullptr), plat::ServeResult::Readable);
    EXPECT_EQ(plat::TakeTerminationSignal(fd), SIGTERM);
    std::raise(SIGINT);
    EXPECT_EQ(plat::ServeQueueUntil(fd, 5000, nullptr), plat::ServeResult::Readable);
    EXPECT_EQ(plat::TakeTerminationSignal(fd), SIGINT);
}

TEST(TerminationSignals, WaitServesTheQueueUntilDone) {
    int handled = 0;
    const plat::Window window =
        plat::CreateWindow([&handled](plat::Window, uint32_t, plat::WParam, plat::LParam) {
            ++handled;
            return plat::LResult(0);
        });
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(plat::PostMessage(window, plat::kMsgUser + 1, 0, 0));
    EXPECT_EQ(plat::ServeQueueUntil(-1, 5000, [&] { return handled == 1; }),
              plat::ServeResult::Done);
    EXPECT_EQ(handled, 1);
    plat::DestroyWindow(window);
}

TEST(SpareDescriptor, HoldingTakesOneDescriptorAndReleasingGivesItBack) {
    const int before = plat::OpenDescriptorCount();
    ASSERT_GT(before, 0);
    ASSERT_TRUE(plat::HoldSpareDescriptor());
    ASSERT_TRUE(plat::HoldSpareDescriptor());  // held once only
    EXPECT_EQ(plat::OpenDescriptorCount(), before + 1);
    plat::ReleaseSpareDescriptor();
    EXPECT_EQ(plat::OpenDescriptorCount(), before);
}

}  // namespace

namespace {

// Pages of the process in memory now.
size_t ResidentPages() {
    std::ifstream statm("/proc/self/statm");
    size_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident;
}

// What a thread used and freed before it ended stays with the process until
// it is given back: the thread's heap keeps its free pages when a piece still
// in use above them keeps the heap from shrinking, as the many small pieces
// that live on after a session do.
TEST(FreeMemory, WhatAnEndedThreadFreedGoesBackToTheSystem) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's own allocator keeps freed memory its own way";
#endif
    constexpr size_t kPieceBytes = 64 << 10;  // below what the allocator maps by itself
    constexpr size_t kPieces = 512;           // 32 MiB
    constexpr size_t kPageBytes = 4096;
    char* pinned = nullptr;
    std::thread([&pinned] {
        std::vector<char*> pieces;
        for (size_t i = 0; i < kPieces; ++i) {
            pieces.push_back(new char[kPieceBytes]);
            // written page by page, so that it is in memory; volatile, so
            // that the writes are not left out as unread
            volatile char* piece = pieces.back();
            for (size_t at = 0; at < kPieceBytes; at += kPageBytes) piece[at] = 1;
        }
        // the last piece, from the top of the heap, stays in use
        pinned = pieces.back();
        pieces.pop_back();
        for (char* piece : pieces) delete[] piece;
    }).join();
    const size_t before = ResidentPages();
    EXPECT_TRUE(plat::ReleaseFreeMemory());
    const size_t after = ResidentPages();
    delete[] pinned;
    const size_t freedPages = (kPieces - 1) * kPieceBytes / kPageBytes;
    EXPECT_GT(before, after + freedPages / 2)
        << "resident pages " << before << " before, " << after << " after";
}

}  // namespace
