// SHA-256 message digest (FIPS 180-4 section 6.2).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// Incremental SHA-256: Update with pieces of any size, then Final once.
class TSHA256 {
  public:
    TSHA256();
    void Update(const void* data, size_t len);
    void Update(const std::string& data) { Update(data.data(), data.size()); }
    std::array<uint8_t, 32> Final();

  private:
    void Transform(const uint8_t block[64]);
    uint32_t State[8];
    uint64_t ByteCount = 0;
    uint8_t Buffer[64];
};

// SHA-256 of data as 64 lower-case hex digits.
std::string SHA256Hex(const std::string& data);
