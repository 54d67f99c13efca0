// GBK through iconv.
#include "platform/gbk_text.h"

#include <iconv.h>

#include <cerrno>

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

}  // namespace plat
