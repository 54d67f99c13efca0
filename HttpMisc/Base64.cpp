// Base64 (RFC 2045 section 6.8, RFC 4648 section 4): three bytes become four
// characters of the standard alphabet, the last group padded with "=".
#include "HttpMisc/Base64.h"

#include <cstdint>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of an alphabet character, -1 for anything else.
int SextetOf(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string TBase64::Encode(const std::string& data) {
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        const uint32_t group = uint32_t(uint8_t(data[i])) << 16 |
                               uint32_t(uint8_t(data[i + 1])) << 8 | uint8_t(data[i + 2]);
        out += kAlphabet[group >> 18];
        out += kAlphabet[(group >> 12) & 63];
        out += kAlphabet[(group >> 6) & 63];
        out += kAlphabet[group & 63];
    }
    const size_t rest = data.size() - i;
    if (rest != 0) {
        uint32_t group = uint32_t(uint8_t(data[i])) << 16;
        if (rest == 2) group |= uint32_t(uint8_t(data[i + 1])) << 8;
        out += kAlphabet[group >> 18];
        out += kAlphabet[(group >> 12) & 63];
        out += rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string TBase64::Decode(const std::string& text) {
    std::string out;
    uint32_t bits = 0;
    int bitCount = 0;
    for (unsigned char c : text) {
        if (c == '=') break;
        const int sextet = SextetOf(c);
        if (sextet < 0) continue;
        bits = (bits << 6) | uint32_t(sextet);
        bitCount += 6;
        if (bitCount >= 8) {
            bitCount -= 8;
            out += char(uint8_t(bits >> bitCount));
        }
    }
    return out;
}

bool TBase64::DecodeStrict(std::string_view text, std::string& out) {
    out.clear();
    if (text.size() % 4 != 0) return false;
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++padding;
                continue;
            }
            // No data after padding.
            if (padding > 0) return false;
            v[k] = SextetOf(static_cast<unsigned char>(c));
            if (v[k] < 0) return false;
        }
        const uint32_t group = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) |
                               (uint32_t(v[2]) << 6) | uint32_t(v[3]);
        out += static_cast<char>((group >> 16) & 0xFF);
        if (padding < 2) out += static_cast<char>((group >> 8) & 0xFF);
        if (padding < 1) out += static_cast<char>(group & 0xFF);
    }
    return true;
}
