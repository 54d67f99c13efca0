// SHA-256 as FIPS 180-4 describes it: 64-byte blocks, a 64-word message
// schedule, big-endian words, the length in bits appended after the padding.
#include "HttpMisc/SHA256.h"

#include <cstring>

#include "HttpMisc/HexText.h"

namespace {

// The first 32 bits of the fractional parts of the cube roots of the first
// 64 primes (FIPS 180-4 section 4.2.2).
constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

inline uint32_t RotateRight(uint32_t x, uint32_t n) {
    return (x >> n) | (x << (32 - n));
}

}  // namespace

// The initial hash value (FIPS 180-4 section 5.3.3).
TSHA256::TSHA256()
    : State{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
            0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19},
      Buffer{} {}

void TSHA256::Transform(const uint8_t block[64]) {
    uint32_t w[64];
    for (int t = 0; t < 16; ++t) {
        w[t] = uint32_t(block[t * 4]) << 24 | uint32_t(block[t * 4 + 1]) << 16 |
               uint32_t(block[t * 4 + 2]) << 8 | uint32_t(block[t * 4 + 3]);
    }
    for (int t = 16; t < 64; ++t) {
        const uint32_t s0 =
            RotateRight(w[t - 15], 7) ^ RotateRight(w[t - 15], 18) ^ (w[t - 15] >> 3);
        const uint32_t s1 =
            RotateRight(w[t - 2], 17) ^ RotateRight(w[t - 2], 19) ^ (w[t - 2] >> 10);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    uint32_t a = State[0], b = State[1], c = State[2], d = State[3];
    uint32_t e = State[4], f = State[5], g = State[6], h = State[7];
    for (int t = 0; t < 64; ++t) {
        const uint32_t sum1 = RotateRight(e, 6) ^ RotateRight(e, 11) ^ RotateRight(e, 25);
        const uint32_t choose = (e & f) ^ (~e & g);
        const uint32_t t1 = h + sum1 + choose + kRound[t] + w[t];
        const uint32_t sum0 = RotateRight(a, 2) ^ RotateRight(a, 13) ^ RotateRight(a, 22);
        const uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        const uint32_t t2 = sum0 + majority;
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    State[0] += a;
    State[1] += b;
    State[2] += c;
    State[3] += d;
    State[4] += e;
    State[5] += f;
    State[6] += g;
    State[7] += h;
}

void TSHA256::Update(const void* data, size_t len) {
    const uint8_t* in = static_cast<const uint8_t*>(data);
    size_t used = size_t(ByteCount % 64);
    ByteCount += len;
    if (used > 0) {
        const size_t take = len < 64 - used ? len : 64 - used;
        std::memcpy(Buffer + used, in, take);
        in += take;
        len -= take;
        used += take;
        if (used < 64) return;
        Transform(Buffer);
    }
    for (; len >= 64; in += 64, len -= 64) Transform(in);
    if (len > 0) std::memcpy(Buffer, in, len);
}

std::array<uint8_t, 32> TSHA256::Final() {
    const uint64_t bits = ByteCount * 8;
    // A single 1 bit, zeros up to 56 bytes into a block, the 64-bit length.
    static const uint8_t kPadding[64] = {0x80};
    const size_t used = size_t(ByteCount % 64);
    Update(kPadding, used < 56 ? 56 - used : 120 - used);
    uint8_t length[8];
    for (int i = 0; i < 8; ++i) length[i] = uint8_t(bits >> (56 - 8 * i));
    Update(length, sizeof length);
    std::array<uint8_t, 32> digest{};
    for (int i = 0; i < 32; ++i) digest[size_t(i)] = uint8_t(State[i / 4] >> (24 - 8 * (i % 4)));
    return digest;
}

std::string SHA256Hex(const std::string& data) {
    TSHA256 sha;
    sha.Update(data);
    const std::array<uint8_t, 32> digest = sha.Final();
    return LowerHex(digest.data(), digest.size());
}
