#include "POP3SO/HttpMailRelay.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    // The piece passes when every LF has a CR right before it, every CR an
    // LF right after it (so a CR at the end waits for its LF), and no line
    // begins with ".". Checked in one pass over the octets with bit masks:
    // bit i of each mask stands for octet i of the block.
    const char* p = piece.data();
    const char* const end = p + piece.size();
    uint32_t crBefore = 0;                     // the octet before the block is a CR
    uint32_t lineStart = AtLineStart ? 1 : 0;  // the block's first octet begins a line
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i dot = _mm_set1_epi8('.');
    for (; end - p >= 16; p += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const uint32_t crs = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, cr)));
        const uint32_t lfs = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, lf)));
        const uint32_t dots = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, dot)));
        if (lfs != (((crs << 1) | crBefore) & 0xFFFFu)) return false;
        if ((dots & (((lfs << 1) | lineStart) & 0xFFFFu)) != 0) return false;
        crBefore = crs >> 15;
        lineStart = lfs >> 15;
    }
#endif
    for (; p < end; ++p) {
        const uint32_t isCr = *p == '\r' ? 1 : 0;
        const uint32_t isLf = *p == '\n' ? 1 : 0;
        if (isLf != crBefore) return false;
        if (lineStart != 0 && *p == '.') return false;
        crBefore = isCr;
        lineStart = isLf;
    }
    if (crBefore != 0) return false;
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
