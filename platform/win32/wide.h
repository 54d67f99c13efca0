// Internal to the Windows half: the program's texts are UTF-8, the system's
// wide calls take UTF-16.
#pragma once

#include <string>

namespace plat::win32 {

// Invalid sequences become U+FFFD.
std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& wide);
std::string Narrow(const wchar_t* wide, size_t length);

}  // namespace plat::win32
