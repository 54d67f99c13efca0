#include "POP3SO/HttpMailRelay.h"

#include <algorithm>
#include <cstring>

namespace httpmail {

void TMessageRelay::StartMessage() {
    *this = TMessageRelay();
}

void TMessageRelay::StartTop(int32_t bodyLines) {
    *this = TMessageRelay();
    Limited = true;
    BodyLinesLeft = bodyLines < 0 ? 0 : bodyLines;
}

void TMessageRelay::EndLine(std::string& out) {
    out += "\r\n";
    const bool wasEmpty = AtLineStart;
    AtLineStart = true;
    if (!Limited) return;
    // RFC 1939 TOP: the header block ends at its empty line; the body lines
    // are counted after it.
    if (InHeader) {
        if (wasEmpty) {
            InHeader = false;
            Done_ = BodyLinesLeft == 0;
        }
        return;
    }
    if (--BodyLinesLeft <= 0) Done_ = true;
}

namespace {

// The first c at or after from, or end.
const char* Next(const char* from, const char* end, char c) {
    const void* found = std::memchr(from, c, static_cast<size_t>(end - from));
    return found != nullptr ? static_cast<const char*>(found) : end;
}

}  // namespace

bool TMessageRelay::PassesUnchanged(const std::string& piece) {
    // TOP counts lines; after a CR that ended the last piece, an LF that
    // starts this one would be dropped.
    if (Limited || Done_ || AfterCr || piece.empty()) return false;
    const char* p = piece.data();
    const char* const end = p + piece.size();
    bool atLineStart = AtLineStart;
    const char* nextCr = Next(p, end, '\r');
    while (p < end) {
        if (atLineStart && *p == '.') return false;
        if (nextCr < p) nextCr = Next(p, end, '\r');
        const char* const lf = Next(p, end, '\n');
        if (lf == end) {
            // The piece ends inside a line, which must hold no CR: a CR at
            // the end waits for its LF, one inside is a line end of its own.
            if (nextCr != end) return false;
            break;
        }
        // The line's one CR stands right before its LF: no lone LF, no
        // lone CR.
        if (lf == p || nextCr != lf - 1) return false;
        p = lf + 1;
        atLineStart = true;
    }
    AtLineStart = piece.back() == '\n';
    return true;
}

void TMessageRelay::Relay(const std::string& piece, std::string& out) {
    out.reserve(out.size() + piece.size() + piece.size() / 32 + 8);
    const char* p = piece.data();
    const char* const end = p + piece.size();
    // The next CR and the next LF, each found once with a fast search and
    // looked for again only when passed.
    const char* nextCr = Next(p, end, '\r');
    const char* nextLf = Next(p, end, '\n');
    while (p < end && !Done_) {
        const char c = *p;
        if (AfterCr) {
            AfterCr = false;
            if (c == '\n') {
                ++p;
                continue;  // the LF of a CR LF whose CR has been answered
            }
        }
        if (c == '\r' || c == '\n') {
            AfterCr = c == '\r';
            EndLine(out);
            ++p;
            continue;
        }
        if (AtLineStart && c == '.') out += '.';
        AtLineStart = false;
        // The rest of the line goes in one step.
        if (nextCr < p) nextCr = Next(p, end, '\r');
        if (nextLf < p) nextLf = Next(p, end, '\n');
        const char* const stop = std::min(nextCr, nextLf);
        out.append(p, stop);
        p = stop;
    }
}

}  // namespace httpmail
