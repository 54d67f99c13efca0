// The listing scan: the inbox listing into a maildrop. Every entry's
// unique-id must be an RFC 1939 one and every href unique, free of blanks
// and control characters, and neither a folder nor the inbox itself. The scanner must yield the
// same elements, in the same order, as ExtractTag with remove repeated on the shortening text, for
// the listing's own tag and for a one-letter tag, whose joints the fuzzer
// finds far more often.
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

// Bounded like the scan itself: every step removes at least one element.
void CheckScannerAgrees(const std::string& text, const std::string& tag) {
    std::string shortening = text;
    httpmail::TTagScanner scanner(text, tag);
    for (;;) {
        const std::string expected = httpmail::ExtractTag(shortening, tag, true);
        const std::string got = scanner.Next();
        if (got != expected) __builtin_trap();
        if (expected.empty()) break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool unreadOnly = (data[0] & 1) != 0;
    const std::string listing(reinterpret_cast<const char*>(data) + 1, size - 1);
    CheckScannerAgrees(listing, "D:response");
    CheckScannerAgrees(listing, "r");
    Maildrop drop;
    const std::string inbox = "/f/inbox/";
    httpmail::FillMaildrop(listing, unreadOnly, drop, inbox);
    std::set<std::string> hrefs;
    for (int i = 0; i < drop.EntryCount(); ++i) {
        CheckUid(drop.UidOf(i));
        if (!hrefs.insert(drop.Href(i)).second) __builtin_trap();
        // Messages only: no folder, not the inbox itself.
        if (drop.Href(i).empty() || drop.Href(i).back() == '/') __builtin_trap();
        if (httpmail::SamePath(drop.Href(i), inbox)) __builtin_trap();
        for (char c : drop.Href(i)) {
            const auto u = static_cast<unsigned char>(c);
            if (u <= 0x20 || u == 0x7F) __builtin_trap();
        }
    }
    return 0;
}
