// TMessageRelay: turns the message data of a GET, piece by piece, into the
// form RFC 1939 wants on the POP3 connection. Every line end (CR LF, a lone
// LF or a lone CR) goes out as CR LF, a line that begins with "." gets one
// more "." in front, and for TOP the data stops after the header block and
// the number of body lines asked for. The state is kept across pieces, so
// any split of the data gives the same output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace httpmail {

class TMessageRelay {
  public:
    // A whole message (RETR).
    void StartMessage();
    // The header block through its empty line, then bodyLines lines (TOP).
    void StartTop(int32_t bodyLines);

    // Appends the relayed form of piece to out. Once Done() holds the rest of
    // the data is dropped.
    void Relay(const std::string& piece, std::string& out);
    // True when Relay would give piece back unchanged (a whole message,
    // lines ending in CR LF, none starting with "."); the state then moves
    // on as Relay would move it, and the caller sends the piece itself.
    // False leaves the state as it was.
    bool PassesUnchanged(const std::string& piece);
    // TOP has everything it asked for.
    bool Done() const { return Done_; }

  private:
    void EndLine(std::string& out);

    bool AtLineStart = true;
    bool AfterCr = false;  // the last octet was a CR: an LF right after belongs to it
    bool Limited = false;
    bool InHeader = true;
    int32_t BodyLinesLeft = 0;
    bool Done_ = false;
};

// The quick check's inner loop, one for each width of lanes: from `at` on,
// block by block while a block of 4 * width octets is left (at >= 1), each
// octet with the one before it; false at the first block that holds an
// octet out of form, else true; `at` is left where the blocks stopped.
// CleanBlocksWide is null where the processor lacks the wide lanes; the
// check uses it where it can.
using TCleanBlocks = bool (*)(const unsigned char* data, size_t& at, size_t size);
bool CleanBlocksNarrow(const unsigned char* data, size_t& at, size_t size);
TCleanBlocks CleanBlocksWide();

}  // namespace httpmail
