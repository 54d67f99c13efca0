// SHA-512 and SHA-512/256 message digests (FIPS 180-4 sections 6.4, 6.7).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// Incremental SHA-512 core: Update with pieces of any size, then Final once.
// SHA-512/256 is the same computation from its own initial hash value,
// its digest the first 32 bytes of the result. It is not SHA-512 cut short:
// the two give different digests.
class TSHA512 {
  public:
    enum class TVariant : uint8_t { SHA512, SHA512_256 };
    explicit TSHA512(TVariant variant = TVariant::SHA512);
    void Update(const void* data, size_t len);
    void Update(const std::string& data) { Update(data.data(), data.size()); }
    // All 64 bytes of the final state; SHA-512/256 uses the first 32.
    std::array<uint8_t, 64> Final();

  private:
    void Transform(const uint8_t block[128]);
    uint64_t State[8];
    uint64_t ByteCount = 0;  // messages stay far below 2^64 bytes
    uint8_t Buffer[128];
};

// SHA-512 of data as 128 lower-case hex digits.
std::string SHA512Hex(const std::string& data);
// SHA-512/256 of data as 64 lower-case hex digits.
std::string SHA512_256Hex(const std::string& data);
