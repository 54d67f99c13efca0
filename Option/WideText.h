// The Windows faces' texts: the program's UTF-8 texts as the wide strings
// the system's W calls take, and back.
#pragma once

#include <string>

std::wstring WideFromUtf8(const std::string& utf8);
std::string Utf8FromWide(const std::wstring& wide);
