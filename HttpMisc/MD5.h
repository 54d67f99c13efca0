// MD5 message digest (RFC 1321).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// Incremental MD5: Update with pieces of any size, then Final once.
class TMD5 {
  public:
    TMD5();
    void Update(const void* data, size_t len);
    void Update(const std::string& data) { Update(data.data(), data.size()); }
    std::array<uint8_t, 16> Final();

  private:
    void Transform(const uint8_t block[64]);
    uint32_t State[4];
    uint64_t BitCount = 0;
    uint8_t Buffer[64];
};

// MD5 of data as 32 lower-case hex digits.
std::string MD5Hex(const std::string& data);
