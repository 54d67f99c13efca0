// The pool of large buffers: what is kept, at what size it comes back, and
// its bounds.
#include "platform/buffer_pool.h"

#include <gtest/gtest.h>

#include <string>

namespace {

void Drain() {
    std::string buffer;
    while (plat::TakePooledBuffer(0, buffer)) buffer.clear();
}

std::string WithCapacity(size_t capacity, size_t size) {
    std::string text;
    text.reserve(capacity);
    text.assign(size, 'p');
    return text;
}

TEST(BufferPool, AKeptBufferComesBackAtItsWholeCapacity) {
    Drain();
    std::string text = WithCapacity(256 << 10, 1000);
    const size_t capacity = text.capacity();
    const char* const memory = text.data();
    plat::KeepPooledBuffer(std::move(text));
    ASSERT_EQ(plat::PooledBufferCount(), 1u);
    std::string taken = "left as it was";
    EXPECT_FALSE(plat::TakePooledBuffer(capacity + 1, taken)) << "none is that large";
    EXPECT_EQ(taken, "left as it was");
    ASSERT_TRUE(plat::TakePooledBuffer(256 << 10, taken));
    EXPECT_EQ(taken.size(), capacity);
    EXPECT_EQ(taken.data(), memory) << "the same memory, not a copy";
    EXPECT_EQ(taken.substr(0, 1000), std::string(1000, 'p'));
    EXPECT_EQ(plat::PooledBufferCount(), 0u);
    EXPECT_FALSE(plat::TakePooledBuffer(1, taken));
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
