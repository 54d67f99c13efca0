// Large buffers kept for reuse across the process. A relay's piece, once
// its sender has sent it, is filled out to its whole capacity there and kept;
// the next read from the web server takes it, so the reading thread neither
// allocates nor clears memory for its pieces.
#pragma once

#include <cstddef>
#include <string>

namespace plat {

// Buffers kept at most, and the sizes kept: smaller ones are not worth it,
// larger ones would hold memory long after a relay.
constexpr size_t kPooledBuffers = 8;
constexpr size_t kPooledBufferMin = 64 * 1024;
constexpr size_t kPooledBufferMax = 1024 * 1024;

// A kept buffer of at least `size` octets (its content is left over from an
// earlier use); false, with `buffer` untouched, when none is kept.
bool TakePooledBuffer(size_t size, std::string& buffer);
// Keeps `text` for reuse when its capacity is in the kept sizes and there is
// room; it is filled out to its capacity first (on the calling thread), so
// a taker finds it at full size. Else it is freed.
void KeepPooledBuffer(std::string&& text);
// Buffers kept now.
size_t PooledBufferCount();

}  // namespace plat
