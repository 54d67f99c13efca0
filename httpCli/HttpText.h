// Small text helpers shared by the header list, the header record and the
// client: blank trimming as HTTP header code here uses it (a blank is any
// character up to code 32), case-insensitive comparison, and strict number
// reading that never wraps.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace httpcli {

inline bool IsBlank(char c) {
    return static_cast<unsigned char>(c) <= 32;
}
inline bool IsSpaceOrTab(char c) {
    return c == ' ' || c == '\t';
}

inline std::string TrimLeftBlanks(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && IsBlank(s[i])) ++i;
    return std::string(s.substr(i));
}

inline std::string TrimRightBlanks(std::string_view s) {
    size_t n = s.size();
    while (n > 0 && IsBlank(s[n - 1])) --n;
    return std::string(s.substr(0, n));
}

inline std::string TrimBlanks(std::string_view s) {
    return TrimRightBlanks(TrimLeftBlanks(s));
}

inline char AsciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

inline bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
    }
    return true;
}

// Reads text made only of decimal digits (no sign, no blanks) whose value is
// at most max. False for anything else, so an oversized value never wraps.
inline bool ParseDecimal(std::string_view text, uint64_t max, uint64_t& value) {
    if (text.empty()) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (v > (max - digit) / 10) return false;
        v = v * 10 + digit;
    }
    value = v;
    return true;
}

// A URL or header line from outside never adds lines to a request head.
inline std::string StripLineEnds(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != '\r' && c != '\n') out += c;
    }
    return out;
}

// The text of the conversion error raised for a number that does not read.
inline std::string ConversionErrorText(std::string_view text) {
    return "'" + std::string(text) + "' is not a valid integer value";
}

}  // namespace httpcli
