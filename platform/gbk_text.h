// Text in the GBK code page (936), the code page of the status texts that
// sessions report, as UTF-8 for a Linux terminal or log.
#pragma once

#include <string>

namespace plat {

// Converts GBK text to UTF-8. A byte sequence that is not valid GBK becomes
// U+FFFD, so the result is always valid UTF-8.
std::string GbkToUtf8(const std::string& gbk);

}  // namespace plat
