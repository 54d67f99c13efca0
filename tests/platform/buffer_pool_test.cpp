// The pool of large buffers: what is kept, when a read takes it, and its
// bounds.
#include "platform/buffer_pool.h"

#include <gtest/gtest.h>

#include <string>

namespace {

void Drain() {
    for (;;) {
        std::string buffer;
        const size_t before = plat::PooledBufferCount();
        if (before == 0) return;
        plat::SizeForRead(buffer, plat::kPooledBufferMin);  // any kept one
        ASSERT_EQ(plat::PooledBufferCount(), before - 1);
    }
}

std::string WithCapacity(size_t capacity, size_t size) {
    std::string text;
    text.reserve(capacity);
    text.assign(size, 'p');
    return text;
}

TEST(BufferPool, AReadTakesAKeptBuffersMemory) {
    Drain();
    std::string text = WithCapacity(256 << 10, 1000);
    const size_t capacity = text.capacity();
    const char* const memory = text.data();
    plat::KeepPooledBuffer(std::move(text));
    ASSERT_EQ(plat::PooledBufferCount(), 1u);

    std::string larger;
    plat::SizeForRead(larger, capacity + 1);
    EXPECT_EQ(larger.size(), capacity + 1);
    EXPECT_NE(larger.data(), memory) << "none kept is that large";
    EXPECT_EQ(plat::PooledBufferCount(), 1u);

    std::string taken;
    plat::SizeForRead(taken, 200 << 10);
    EXPECT_EQ(taken.size(), 200u << 10);
    EXPECT_EQ(taken.data(), memory) << "the same memory, not a copy";
    EXPECT_EQ(plat::PooledBufferCount(), 0u);
}

TEST(BufferPool, AReadAfterHeldOctetsKeepsThem) {
    Drain();
    plat::KeepPooledBuffer(WithCapacity(256 << 10, 10));
    std::string held = "HTTP/1.1 200";
    plat::SizeForRead(held, held.size() + (64 << 10));
    EXPECT_EQ(held.size(), 12u + (64 << 10));
    EXPECT_EQ(held.substr(0, 12), "HTTP/1.1 200");
    EXPECT_EQ(plat::PooledBufferCount(), 1u) << "a buffer that holds octets grows on its own";

    std::string roomy = WithCapacity(512 << 10, 0);
    const char* const memory = roomy.data();
    plat::SizeForRead(roomy, 256 << 10);
    EXPECT_EQ(roomy.data(), memory) << "room enough: its own memory";
    EXPECT_EQ(plat::PooledBufferCount(), 1u);
    Drain();
}

TEST(BufferPool, KeepsOnlyLargeBuffersOfBoundedSizeAndNumber) {
    Drain();
    plat::KeepPooledBuffer(WithCapacity(plat::kPooledBufferMin / 2, 10));
    plat::KeepPooledBuffer(WithCapacity(plat::kPooledBufferMax * 2, 10));
    EXPECT_EQ(plat::PooledBufferCount(), 0u);
    for (size_t i = 0; i < plat::kPooledBuffers + 3; ++i)
        plat::KeepPooledBuffer(WithCapacity(plat::kPooledBufferMin, 10));
    EXPECT_EQ(plat::PooledBufferCount(), plat::kPooledBuffers);
    Drain();
}

}  // namespace
