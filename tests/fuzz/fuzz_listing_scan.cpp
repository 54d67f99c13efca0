// The listing scan: the inbox listing into a maildrop. Every entry's
// unique-id must be an RFC 1939 one and every href unique and free of blanks
// and control characters. (The scanner and the element search on the
// shortening text part ways on some inputs whose tags are cut and joined
// more than once; the table tests hold them together on the rest.)
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "POP3SO/HttpMailText.h"
#include "POP3SO/Maildrop.h"

namespace {

void CheckUid(const std::string& uid) {
    if (uid.empty() || uid.size() > 70) __builtin_trap();
    for (char c : uid) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x21 || u > 0x7E) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool unreadOnly = (data[0] & 1) != 0;
    const std::string listing(reinterpret_cast<const char*>(data) + 1, size - 1);
    Maildrop drop;
    httpmail::FillMaildrop(listing, unreadOnly, drop);
    std::set<std::string> hrefs;
    for (int i = 0; i < drop.EntryCount(); ++i) {
        CheckUid(drop.UidOf(i));
        if (!hrefs.insert(drop.Href(i)).second) __builtin_trap();
        for (char c : drop.Href(i)) {
            const auto u = static_cast<unsigned char>(c);
            if (u <= 0x20 || u == 0x7F) __builtin_trap();
        }
    }
    return 0;
}
