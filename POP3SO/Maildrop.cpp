#include "POP3SO/Maildrop.h"

#include <limits>

#include "HttpMisc/MD5.h"

namespace {

// RFC 1939: a unique-id is 1 to 70 characters in the range 0x21 to 0x7E.
constexpr size_t kMaxUidLength = 70;

bool IsValidUid(const std::string& uid) {
    if (uid.empty() || uid.size() > kMaxUidLength) return false;
    for (char c : uid) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x21 || u > 0x7E) return false;
    }
    return true;
}

}  // namespace

void Maildrop::AddMessage(const std::string& href, int32_t size) {
    Hrefs.push_back({href, size});
    Flags.push_back(0);
}

int Maildrop::LiveCount() const {
    int count = 0;
    for (uint8_t flag : Flags) {
        if (flag == 0) ++count;
    }
    return count;
}

int32_t Maildrop::LiveSize() const {
    int64_t total = 0;
    for (size_t i = 0; i < Flags.size(); ++i) {
        if (Flags[i] == 0) total += Hrefs[i].Size;
    }
    if (total > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (total < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(total);
}

void Maildrop::UndeleteAll() {
    for (uint8_t& flag : Flags) flag = 0;
}

void Maildrop::RemoveFirst() {
    if (Hrefs.empty()) return;
    Hrefs.pop_front();
    Flags.pop_front();
}

void Maildrop::Clear() {
    Hrefs.clear();
    Flags.clear();
}

std::string Maildrop::UidOfHref(const std::string& href) {
    const size_t slash = href.rfind('/');
    std::string segment = slash == std::string::npos ? href : href.substr(slash + 1);
    if (IsValidUid(segment)) return segment;
    // Blanks, line ends, 8-bit octets, an empty or overlong segment: the
    // digest of the whole href stands in, the same in every session.
    return MD5Hex(href);
}

std::string Maildrop::LastSegment(const std::string& href) {
    const size_t slash = href.rfind('/');
    return slash == std::string::npos ? href : href.substr(slash + 1);
}
