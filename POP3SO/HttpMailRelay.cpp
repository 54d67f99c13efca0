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

// The blocks of a piece from `at` on, 4 * Width octets at a time, each
// octet looked at with the one before it; stops at the first block with an
// octet out of form (false) or where less than a block is left (true), with
// `at` where it stopped. An octet is out of form when it is an LF whose
// octet before is not a CR, when its octet before is a CR and it is not an
// LF, or when it is a "." right after an LF.
//
// The lanes are GCC's and Clang's vector types, which become the machine's
// vector instructions (SSE2 on every x86-64, NEON on ARM, AVX2 where the
// processor has it, see below) or plain code where there are none. No
// vector crosses a call: every step is inlined into its caller's target.
template <size_t Width>
struct TLanes;
template <>
struct TLanes<16> {
    typedef unsigned char Octets __attribute__((vector_size(16)));
    typedef uint64_t Words __attribute__((vector_size(16)));
};
template <>
struct TLanes<32> {
    typedef unsigned char Octets __attribute__((vector_size(32)));
    typedef uint64_t Words __attribute__((vector_size(32)));
};

template <size_t Width>
[[gnu::always_inline]] inline bool CleanBlocks(const unsigned char* data, size_t& at, size_t size) {
    using TOctets = typename TLanes<Width>::Octets;
    using TWords = typename TLanes<Width>::Words;
    for (; at + 4 * Width <= size; at += 4 * Width) {
        TOctets bad = {};
        for (size_t k = 0; k < 4; ++k) {
            TOctets before;
            TOctets octet;
            std::memcpy(&before, data + at + k * Width - 1, Width);
            std::memcpy(&octet, data + at + k * Width, Width);
            bad |= ((octet == '\n') ^ (before == '\r')) | ((octet == '.') & (before == '\n'));
        }
        const TWords words = reinterpret_cast<TWords>(bad);
        uint64_t any = 0;
        for (size_t i = 0; i < Width / sizeof(uint64_t); ++i) any |= words[i];
        if (any != 0) return false;
    }
    return true;
}

#if defined(__x86_64__)
// Twice the lanes where the processor has AVX2: about twice as fast.
[[gnu::target("avx2")]] bool CleanBlocks32(const unsigned char* data, size_t& at, size_t size) {
    return CleanBlocks<32>(data, at, size);
}
#endif

TCleanBlocks PickCleanBlocks() {
    const TCleanBlocks wide = CleanBlocksWide();
    return wide != nullptr ? wide : CleanBlocksNarrow;
}

const TCleanBlocks kCleanBlocks = PickCleanBlocks();

}  // namespace

bool CleanBlocksNarrow(const unsigned char* data, size_t& at, size_t size) {
    return CleanBlocks<16>(data, at, size);
}

TCleanBlocks CleanBlocksWide() {
#if defined(__x86_64__)
    __builtin_cpu_init();  // this may run among the static initialisers
    if (__builtin_cpu_supports("avx2")) return CleanBlocks32;
#endif
    return nullptr;
}

namespace {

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
    size_t at = 1;
    if (!kCleanBlocks(data, at, size)) return false;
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
