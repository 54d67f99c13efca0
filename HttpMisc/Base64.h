// Base64 with the standard alphabet and "=" padding (RFC 2045, RFC 4648),
// always as one unbroken string: no line breaks, whatever the length.
#pragma once

#include <string>
#include <string_view>

class TBase64 {
  public:
    static std::string Encode(const std::string& data);
    // For our own tests and tools: skips characters outside the alphabet
    // (line breaks, blanks) and stops at the first "=".
    static std::string Decode(const std::string& text);
    // What a peer sent (an SMTP AUTH answer), read strictly (RFC 4648
    // section 3.3 lets a receiver refuse what is outside the alphabet): groups
    // of four, "=" only as padding at the end; false for anything else.
    static bool DecodeStrict(std::string_view text, std::string& out);
};
