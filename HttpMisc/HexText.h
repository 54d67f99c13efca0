// Digests as Digest authentication writes them: lower-case hex digits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline std::string LowerHex(const uint8_t* bytes, size_t count) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 15];
    }
    return out;
}
