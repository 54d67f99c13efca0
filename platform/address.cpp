// Addresses as text and in network order, the same on every system.
#include <bit>
#include <cstring>

#include "platform/platform.h"

namespace plat {

std::string FormatIPv4(uint32_t address) {
    const auto* b = reinterpret_cast<const uint8_t*>(&address);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
}

IpAddress IPv4Address(uint32_t address) {
    IpAddress a;
    a.Family = AddressFamily::IPv4;
    std::memcpy(a.Bytes, &address, 4);
    return a;
}

uint32_t IPv4Of(const IpAddress& address) {
    if (address.Family != AddressFamily::IPv4) return kNoAddress;
    uint32_t v = 0;
    std::memcpy(&v, address.Bytes, 4);
    return v;
}

IpAddress LoopbackAddress(AddressFamily family) {
    IpAddress a = AnyAddress(family);
    if (family == AddressFamily::IPv4) {
        a.Bytes[0] = 127;
        a.Bytes[3] = 1;
    } else if (family == AddressFamily::IPv6) {
        a.Bytes[15] = 1;
    }
    return a;
}

IpAddress AnyAddress(AddressFamily family) {
    IpAddress a;
    a.Family = family;
    return a;
}

uint16_t HostToNet16(uint16_t v) {
    if constexpr (std::endian::native == std::endian::big) return v;
    return static_cast<uint16_t>((v >> 8) | (v << 8));
}

}  // namespace plat
