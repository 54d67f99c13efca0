// TIdHeaderList: header lookup, unfolding on read and folding on write.
#include "httpCli/IdHeaderList.h"

#include <algorithm>
#include <stdexcept>

#include "httpCli/HttpText.h"
#include "platform/platform.h"

using httpcli::EqualsIgnoreCase;
using httpcli::IsSpaceOrTab;
using httpcli::TrimLeftBlanks;
using httpcli::TrimRightBlanks;

namespace {

constexpr char kFoldBreak[] = "\r\n ";  // CR LF and one space
constexpr size_t kFoldBreakLength = 3;

}  // namespace

int TIdHeaderList::Add(const std::string& line) {
    Lines_.push_back(line);
    return Count() - 1;
}

void TIdHeaderList::Insert(int index, const std::string& line) {
    if (index < 0 || index > Count()) throw std::out_of_range("TIdHeaderList::Insert");
    Lines_.insert(Lines_.begin() + index, line);
}

void TIdHeaderList::Delete(int index) {
    if (index < 0 || index >= Count()) throw std::out_of_range("TIdHeaderList::Delete");
    Lines_.erase(Lines_.begin() + index);
}

void TIdHeaderList::AddStrings(const TIdHeaderList& other) {
    Lines_.insert(Lines_.end(), other.Lines_.begin(), other.Lines_.end());
}

void TIdHeaderList::SetText(const std::string& text) {
    Lines_.clear();
    size_t start = 0;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            Lines_.push_back(text.substr(start, i - start));
            i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < text.size()) Lines_.push_back(text.substr(start));
}

std::string TIdHeaderList::Text() const {
    std::string text;
    for (const std::string& line : Lines_) {
        text += line;
        text += "\r\n";
    }
    return text;
}

bool TIdHeaderList::IsContinuation(const std::string& line) {
    return !line.empty() && IsSpaceOrTab(line[0]);
}

std::string TIdHeaderList::HeaderName(int index) const {
    const std::string& line = Get(index);
    // The name ends at the separator without its trailing blanks (":").
    const std::string separator = TrimRightBlanks(ValueSeparator);
    const size_t end = separator.empty() ? std::string::npos : line.find(separator);
    return end == std::string::npos ? std::string() : line.substr(0, end);
}

int TIdHeaderList::IndexOfHeader(const std::string& name) const {
    for (int i = 0; i < Count(); ++i) {
        if (EqualsIgnoreCase(HeaderName(i), name)) return i;
    }
    return -1;
}

std::string TIdHeaderList::GetHeader(const std::string& name) const {
    const int i = IndexOfHeader(name);
    if (i < 0) return std::string();
    const std::string& line = Get(i);
    std::string value = name.size() + 1 <= line.size() ? line.substr(name.size() + 1) : "";
    if (UnfoldOnRead) {
        for (int j = i + 1; j < Count() && IsContinuation(Get(j)); ++j) {
            if (!value.empty() && !IsSpaceOrTab(value.back())) value += ' ';
            value += TrimLeftBlanks(Get(j));
        }
    }
    return TrimLeftBlanks(value);
}

void TIdHeaderList::SetHeader(const std::string& name, const std::string& value) {
    int i = IndexOfHeader(name);
    if (value.empty()) {
        if (i >= 0) {
            if (FoldOnWrite) RemoveContinuations(i);
            Delete(i);
        }
        return;
    }
    if (i < 0) i = Add(std::string());
    const std::string line = name + ValueSeparator + value;
    if (!FoldOnWrite) {
        Put(i, line);
        return;
    }
    RemoveContinuations(i);
    const std::vector<std::string> pieces = FoldHeader(line);
    if (pieces.empty()) {
        Delete(i);
        return;
    }
    Put(i, pieces[0]);
    for (size_t k = 1; k < pieces.size(); ++k) Insert(i + static_cast<int>(k), pieces[k]);
}

// Word wrap over the 1-based positions of line: breaks go after the last
// space or tab before the column limit, never inside a double-quoted stretch
// and never between the two bytes of a double-byte character; a break
// already in the line (CR LF space) is kept.
std::vector<std::string> TIdHeaderList::FoldHeader(const std::string& line) const {
    const size_t n = line.size();
    auto at = [&line](size_t pos) { return line[pos - 1]; };  // pos in 1..n
    auto copy = [&line, n](size_t from, size_t to) {          // from..to, clamped
        if (from < 1 || from > n || to < from) return std::string();
        return line.substr(from - 1, std::min(to, n) - from + 1);
    };
    std::string wrapped;
    size_t col = 1, p = 1, s = 1, b = 0;
    bool quoted = false;
    bool existingBreak = false;
    while (p <= n) {
        const char c = at(p);
        if (plat::IsLeadByte(static_cast<uint8_t>(c))) {
            // The second byte is skipped without being looked at; at the end
            // of the line there is none.
            ++p;
            ++col;
        } else if (c == '\r' && !quoted) {
            if (line.compare(p - 1, kFoldBreakLength, kFoldBreak) == 0) {
                existingBreak = true;
                p += 2;
                b = p;
            }
        } else if (IsSpaceOrTab(c) && !quoted) {
            b = p;
        } else if (c == '"') {
            quoted = !quoted;
        }
        ++p;
        ++col;
        if (!quoted && (existingBreak || (col > static_cast<size_t>(FoldWidth) && b > s))) {
            col = p - b;
            wrapped += copy(s, b);
            if (c != '"') {
                while (p <= n && (IsSpaceOrTab(at(p)) || at(p) == '\r' || at(p) == '\n')) ++p;
            }
            if (!existingBreak && p < n) wrapped += kFoldBreak;
            s = b + 1;
            existingBreak = false;
        }
    }
    wrapped += copy(s, n);

    std::vector<std::string> pieces;
    size_t start = 0;
    while (start < wrapped.size()) {
        size_t end = wrapped.find("\r\n", start);
        if (end == std::string::npos) end = wrapped.size();
        std::string piece = TrimRightBlanks(std::string_view(wrapped).substr(start, end - start));
        // An empty piece would end a request head early; a line end inside
        // the value is dropped rather than sent as an empty line.
        if (!piece.empty() || pieces.empty()) pieces.push_back(std::move(piece));
        start = end == wrapped.size() ? end : end + 2;
    }
    return pieces;
}

void TIdHeaderList::RemoveContinuations(int index) {
    while (index + 1 < Count() && IsContinuation(Get(index + 1))) Delete(index + 1);
}
