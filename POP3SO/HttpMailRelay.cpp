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

// Sixteen octets side by side: GCC's and Clang's vector types, which become
// the machine's vector instructions (SSE2 on x86-64, NEON on ARM) or plain
// code where there are none.
typedef unsigned char TOctets16 __attribute__((vector_size(16)));
typedef uint64_t TWords2 __attribute__((vector_size(16)));

TOctets16 Load16(const unsigned char* at) {
    TOctets16 v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

// Lanes where an octet and the one before it break the form the client
// wants: an LF whose octet before is not a CR, a CR whose octet after is not
// an LF (seen from that LF's lane), a "." right after an LF.
TOctets16 BadPairs(TOctets16 before, TOctets16 octet) {
    const TOctets16 lf = octet == '\n';
    const TOctets16 crBefore = before == '\r';
    const TOctets16 lineStartDot = (octet == '.') & (before == '\n');
    return (lf ^ crBefore) | lineStartDot;
}

bool AnyLane(TOctets16 lanes) {
    const TWords2 words = reinterpret_cast<TWords2>(lanes);
    return (words[0] | words[1]) != 0;
}

bool BadPair(unsigned char before, unsigned char octet) {
    return (octet == '\n') != (before == '\r') || (octet == '.' && before == '\n');
}

}  // namespace

bool TMessageRelay::PassesUnchanged(const std::string& piece) {
    // TOP counts lines; after a CR that ended the last piece, an LF that
    // starts this one would be dropped; a CR at the end waits for its LF.
    if (Limited || Done_ || AfterCr || piece.empty() || piece.back() == '\r') return false;
    // One pass over every octet and the one before it. The octet before the
    // first stands for the state: an LF at a line start (which no CR came
    // before), anything else inside a line.
    const auto* const data = reinterpret_cast<const unsigned char*>(piece.data());
    const size_t size = piece.size();
    if (BadPair(AtLineStart ? '\n' : 'x', data[0])) return false;
    // Blocks of 64 octets, their lanes looked at together.
    size_t at = 1;
    for (; at + 64 <= size; at += 64) {
        const unsigned char* const block = data + at;
        const TOctets16 bad = BadPairs(Load16(block - 1), Load16(block)) |
                              BadPairs(Load16(block + 15), Load16(block + 16)) |
                              BadPairs(Load16(block + 31), Load16(block + 32)) |
                              BadPairs(Load16(block + 47), Load16(block + 48));
        if (AnyLane(bad)) return false;
    }
    for (; at < size; ++at) {
        if (BadPair(data[at - 1], data[at])) return false;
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
