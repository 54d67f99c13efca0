// Addresses as text and in network order, the same on every system.
#include <bit>

#include "platform/platform.h"

namespace plat {

std::string FormatIPv4(uint32_t address) {
    const auto* b = reinterpret_cast<const uint8_t*>(&address);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
}

uint16_t HostToNet16(uint16_t v) {
    if constexpr (std::endian::native == std::endian::big) return v;
    return static_cast<uint16_t>((v >> 8) | (v << 8));
}

}  // namespace plat
