#include "platform/buffer_pool.h"

#include <mutex>
#include <vector>

namespace plat {

namespace {

std::mutex& PoolMutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<std::string>& Pool() {
    static std::vector<std::string> pool;
    return pool;
}

bool TakePooledBuffer(size_t size, std::string& buffer) {
    std::lock_guard<std::mutex> lock(PoolMutex());
    std::vector<std::string>& pool = Pool();
    for (size_t i = pool.size(); i-- > 0;) {
        if (pool[i].capacity() < size) continue;
        buffer.swap(pool[i]);
        pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(i));
        return true;
    }
    return false;
}

}  // namespace

void SizeForRead(std::string& buffer, size_t size) {
    if (buffer.empty() && buffer.capacity() < size) TakePooledBuffer(size, buffer);
    // Octets the read does not reach are cut off by the caller before
    // anyone looks at them.
    buffer.resize_and_overwrite(size, [](char*, size_t n) { return n; });
}

void KeepPooledBuffer(std::string&& text) {
    const size_t capacity = text.capacity();
    if (capacity < kPooledBufferMin || capacity > kPooledBufferMax) return;
    text.clear();
    std::lock_guard<std::mutex> lock(PoolMutex());
    if (Pool().size() < kPooledBuffers) Pool().push_back(std::move(text));
}

size_t PooledBufferCount() {
    std::lock_guard<std::mutex> lock(PoolMutex());
    return Pool().size();
}

}  // namespace plat
