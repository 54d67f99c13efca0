// Code-page conversions through the system: GBK (code page 936) and UTF-8
// to and from UTF-16.
#include "platform/gbk_text.h"

#include <windows.h>

#include "platform/wide_text.h"

namespace plat {

namespace {

constexpr UINT kGbkCodePage = 936;
constexpr wchar_t kReplacement = 0xFFFD;

// The UTF-16 text of bytes [at, at + length), or 0 when they are not one
// whole, valid GBK sequence.
int ConvertGbk(const std::string& gbk, size_t at, int length, wchar_t* out, int room) {
    return MultiByteToWideChar(kGbkCodePage, MB_ERR_INVALID_CHARS, gbk.data() + at, length, out,
                               room);
}

// Code page 936 gives GBK's user-defined areas (A1-A7 and AA-AF or F8-FE
// leads with 40-A0 trails, and a few more) characters of the Private Use
// Area; iconv's GBK, which Linux uses, holds them invalid. They are taken
// as invalid here too, so a text gives the same bytes on either system.
bool IsPrivateUse(wchar_t ch) {
    return ch >= 0xE000 && ch <= 0xF8FF;
}

}  // namespace

std::string GbkToUtf8(const std::string& gbk) {
    if (gbk.empty()) return std::string();
    std::wstring wide(gbk.size(), L'\0');
    const int whole = ConvertGbk(gbk, 0, static_cast<int>(gbk.size()), wide.data(),
                                 static_cast<int>(wide.size()));
    if (whole > 0) {
        wide.resize(static_cast<size_t>(whole));
        bool privateUse = false;
        for (wchar_t ch : wide) privateUse = privateUse || IsPrivateUse(ch);
        if (!privateUse) return detail::Utf8FromWide(wide);
    }
    // Not all of it is GBK: character by character, a byte that starts no
    // valid character becomes U+FFFD and the next byte is tried, as iconv's
    // converter is used on Linux.
    wide.clear();
    size_t at = 0;
    while (at < gbk.size()) {
        wchar_t ch[2];
        int got = 0;
        if (at + 1 < gbk.size()) got = ConvertGbk(gbk, at, 2, ch, 2);
        if (got == 1 && !IsPrivateUse(ch[0])) {  // a two-byte character
            wide += ch[0];
            at += 2;
            continue;
        }
        got = ConvertGbk(gbk, at, 1, ch, 2);
        wide += got == 1 && !IsPrivateUse(ch[0]) ? ch[0] : kReplacement;
        at += 1;
    }
    return detail::Utf8FromWide(wide);
}

namespace detail {

std::wstring WideFromUtf8(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int length = static_cast<int>(text.size());
    const int need = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    if (need <= 0) return std::wstring();
    std::wstring wide(static_cast<size_t>(need), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), need);
    return wide;
}

std::string Utf8FromWide(const wchar_t* text, size_t length) {
    if (length == 0) return std::string();
    const int wideLength = static_cast<int>(length);
    const int need =
        WideCharToMultiByte(CP_UTF8, 0, text, wideLength, nullptr, 0, nullptr, nullptr);
    if (need <= 0) return std::string();
    std::string out(static_cast<size_t>(need), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, wideLength, out.data(), need, nullptr, nullptr);
    return out;
}

}  // namespace detail

}  // namespace plat
