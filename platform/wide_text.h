// Windows: the program's UTF-8 texts and the system's UTF-16 ones
// (defined in win32/gbk_text.cpp, beside the other code-page conversion).
#pragma once

#include <string>

namespace plat::detail {

// Sequences that are not UTF-8 (or UTF-16) become U+FFFD.
std::wstring WideFromUtf8(const std::string& text);
std::string Utf8FromWide(const wchar_t* text, size_t length);
inline std::string Utf8FromWide(const std::wstring& text) {
    return Utf8FromWide(text.data(), text.size());
}

}  // namespace plat::detail
