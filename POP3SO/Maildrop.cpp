#include "POP3SO/Maildrop.h"

#include <limits>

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
    if (slash == std::string::npos) return href;
    return href.substr(slash + 1);
}
