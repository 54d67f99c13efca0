// MD5 as RFC 1321 describes it: 64-byte blocks, four rounds of sixteen
// steps, little-endian words, the length in bits appended after the padding.
#include "HttpMisc/MD5.h"

#include <cstring>

#include "HttpMisc/HexText.h"

namespace {

// Per-step shift amounts, four per round (RFC 1321 section 3.4).
constexpr uint32_t kShift[4][4] = {
    {7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// T[i] = floor(2^32 * abs(sin(i + 1))), written out as RFC 1321 lists them.
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

inline uint32_t RotateLeft(uint32_t x, uint32_t n) {
    return (x << n) | (x >> (32 - n));
}

}  // namespace

TMD5::TMD5() : State{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476}, Buffer{} {}

void TMD5::Transform(const uint8_t block[64]) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) {
        x[i] = uint32_t(block[i * 4]) | uint32_t(block[i * 4 + 1]) << 8 |
               uint32_t(block[i * 4 + 2]) << 16 | uint32_t(block[i * 4 + 3]) << 24;
    }
    uint32_t a = State[0], b = State[1], c = State[2], d = State[3];
    for (uint32_t i = 0; i < 64; ++i) {
        uint32_t f, k;
        switch (i / 16) {
            case 0:  // F(X,Y,Z) = XY v not(X) Z
                f = (b & c) | (~b & d);
                k = i;
                break;
            case 1:  // G(X,Y,Z) = XZ v Y not(Z)
                f = (b & d) | (c & ~d);
                k = (5 * i + 1) % 16;
                break;
            case 2:  // H(X,Y,Z) = X xor Y xor Z
                f = b ^ c ^ d;
                k = (3 * i + 5) % 16;
                break;
            default:  // I(X,Y,Z) = Y xor (X v not(Z))
                f = c ^ (b | ~d);
                k = (7 * i) % 16;
                break;
        }
        const uint32_t rotated = RotateLeft(a + f + kSine[i] + x[k], kShift[i / 16][i % 4]);
        a = d;
        d = c;
        c = b;
        b = b + rotated;
    }
    State[0] += a;
    State[1] += b;
    State[2] += c;
    State[3] += d;
}

void TMD5::Update(const void* data, size_t len) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    size_t used = size_t(BitCount / 8 % 64);
    BitCount += uint64_t(len) * 8;
    if (used != 0) {
        const size_t take = len < 64 - used ? len : 64 - used;
        std::memcpy(Buffer + used, p, take);
        p += take;
        len -= take;
        used += take;
        if (used < 64) return;
        Transform(Buffer);
    }
    for (; len >= 64; p += 64, len -= 64) Transform(p);
    if (len != 0) std::memcpy(Buffer, p, len);
}

std::array<uint8_t, 16> TMD5::Final() {
    // Padding: one 1 bit, zeros up to 56 bytes mod 64, then the bit length.
    const uint64_t bits = BitCount;
    uint8_t lengthBytes[8];
    for (int i = 0; i < 8; ++i) lengthBytes[i] = uint8_t(bits >> (8 * i));
    static const uint8_t kPadding[64] = {0x80};
    const size_t used = size_t(bits / 8 % 64);
    Update(kPadding, used < 56 ? 56 - used : 120 - used);
    Update(lengthBytes, 8);
    std::array<uint8_t, 16> digest;
    for (int i = 0; i < 16; ++i) digest[i] = uint8_t(State[i / 4] >> (8 * (i % 4)));
    return digest;
}

std::string MD5Hex(const std::string& data) {
    TMD5 md5;
    md5.Update(data);
    const std::array<uint8_t, 16> digest = md5.Final();
    return LowerHex(digest.data(), digest.size());
}
