// Large buffers kept for reuse across the process. A relay's piece, once
// its sender has sent it, is kept; the next read from the web server takes
// its memory, so the reading thread neither allocates nor clears memory for
// its pieces.
#pragma once

#include <cstddef>
#include <string>

namespace plat {

// Buffers kept at most, and the sizes kept: smaller ones are not worth it,
// larger ones would hold memory long after a relay.
constexpr size_t kPooledBuffers = 8;
constexpr size_t kPooledBufferMin = 64 * 1024;
constexpr size_t kPooledBufferMax = 1024 * 1024;

// Makes `buffer` `size` octets long for a read to fill: the octets beyond
// its old length are not cleared (the read overwrites them, and the caller
// cuts the buffer to what was read). An empty buffer with less room takes a
// kept buffer's memory when one is large enough.
void SizeForRead(std::string& buffer, size_t size);
// Keeps the memory of `text` for reuse when its capacity is in the kept
// sizes and there is room; else it is freed.
void KeepPooledBuffer(std::string&& text);
// Buffers kept now.
size_t PooledBufferCount();

}  // namespace plat
