// Text in the GBK code page (936), in which status texts may come, as UTF-8
// for a Linux terminal or log.
#pragma once

#include <string>

namespace plat {

// Converts GBK text to UTF-8. A byte sequence that is not valid GBK becomes
// U+FFFD, so the result is always valid UTF-8.
std::string GbkToUtf8(const std::string& gbk);
// True when the text is well-formed UTF-8 (ASCII included).
bool IsUtf8(const std::string& text);
// A status text as UTF-8: text that already is UTF-8 is kept as it is (the
// sessions report their texts in UTF-8), anything else is taken as GBK.
std::string StatusTextToUtf8(const std::string& text);

}  // namespace plat
