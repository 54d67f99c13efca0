// The desktop's list of hosts that go without the proxy.
#include "Option/ProxyBypass.h"

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// A string of blanks alone ends with begin equal to end and gives an empty result.
std::string Trimmed(const std::string& s) {
    size_t begin = 0, end = s.size();
    while (begin < end && IsBlank(s[begin])) ++begin;
    while (end > begin && IsBlank(s[end - 1])) --end;
    return s.substr(begin, end - begin);
}

// Lower case, without a trailing "." or the brackets of an IPv6 address.
std::string Canonical(std::string name) {
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    while (!name.empty() && name.back() == '.') name.pop_back();
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return name;
}

// An IPv4 address in dotted form, or an IPv6 one.
bool IsAddress(const std::string& host) {
    // A colon cannot stand in a host name, and callers pass the host without its port, so one is
    // enough to tell an IPv6 address.
    if (host.find(':') != std::string::npos) return true;
    return host.find_first_not_of("0123456789.") == std::string::npos;
}

// Only the entry is normalized here; host must already be trimmed, canonical and not empty, as
// ProxyBypassCovers makes it.
bool EntryCovers(std::string entry, const std::string& host) {
    entry = Trimmed(entry);
    if (entry == "*") return true;
    while (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
    entry = Canonical(entry);
    // Nothing is left of a gap between two commas or of an entry of dots, and such an entry covers
    // no host.
    if (entry.empty()) return false;
    if (host == entry) return true;
    // An address is one host, not a domain with names under it.
    if (IsAddress(host)) return false;
    // For "mail.example.com" (16) and "example.com" (11) the tails are compared from index 5, and
    // index 4 must be a dot, so "badexample.com" is not covered. The size test comes first because
    // it keeps both subtractions from wrapping.
    return host.size() > entry.size() &&
           host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
           host[host.size() - entry.size() - 1] == '.';
}

}  // namespace

bool ProxyBypassCovers(const std::string& list, const std::string& host) {
    const std::string name = Canonical(Trimmed(host));
    if (name.empty()) return false;
    size_t start = 0;
    // After the last entry start becomes size + 1, which ends the loop; an empty list is read as
    // one empty entry.
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        if (EntryCovers(list.substr(start, comma - start), name)) return true;
        start = comma + 1;
    }
    return false;
}

std::string UrlHost(const std::string& url) {
    const size_t sep = url.find("://");
    if (sep == std::string::npos) return "";
    const size_t begin = sep + 3;
    const size_t end = url.find_first_of("/?#", begin);
    std::string authority = url.substr(begin, end == std::string::npos ? end : end - begin);
    // The last "@" ends the user information, so an "@" within a password does not become part of
    // the host.
    const size_t at = authority.rfind('@');
    if (at != std::string::npos) authority.erase(0, at + 1);
    // Brackets are handled before the cut at a colon, since the address has colons of its own:
    // "[::1]:8080" gives "::1".
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        return close == std::string::npos ? "" : authority.substr(1, close - 1);
    }
    return authority.substr(0, authority.find(':'));
}
