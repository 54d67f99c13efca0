// GBK text (code page 936) as UTF-8, through the system's conversion.
#include "platform/gbk_text.h"

#include <windows.h>

#include "platform/win32/wide.h"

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
        if (!privateUse) return win32::Narrow(wide);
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
    return win32::Narrow(wide);
}

}  // namespace plat
