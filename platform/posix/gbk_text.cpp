#include "platform/gbk_text.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>

namespace plat {

std::string GbkToUtf8(const std::string& gbk) {
    static const char kReplacement[] = "\xEF\xBF\xBD";
    iconv_t cd = iconv_open("UTF-8", "GBK");
    if (cd == iconv_t(-1)) {
        // No converter: keep the ASCII part, mark the rest.
        std::string out;
        for (unsigned char c : gbk) out += c < 0x80 ? std::string(1, char(c)) : kReplacement;
        return out;
    }
    std::string out;
    char buffer[256];
    char* in = const_cast<char*>(gbk.data());
    size_t inLeft = gbk.size();
    while (inLeft > 0) {
        char* dst = buffer;
        size_t dstLeft = sizeof buffer;
        const size_t rc = iconv(cd, &in, &inLeft, &dst, &dstLeft);
        out.append(buffer, size_t(dst - buffer));
        if (rc == size_t(-1) && errno != E2BIG) {
            // EILSEQ or EINVAL (a lead byte at the end): skip one byte.
            out += kReplacement;
            ++in;
            --inLeft;
        }
    }
    iconv_close(cd);
    return out;
}

bool IsUtf8(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t extra = 0;
        uint32_t min = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            min = 0x10000;
        } else {
            return false;
        }
        if (i + extra >= text.size()) return false;  // cut off at the end
        uint32_t code = c & (0x3F >> extra);
        for (size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF.
        if (code < min || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return false;
        i += extra + 1;
    }
    return true;
}

std::string StatusTextToUtf8(const std::string& text) {
    return IsUtf8(text) ? text : GbkToUtf8(text);
}

}  // namespace plat
