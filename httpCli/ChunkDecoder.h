// TChunkDecoder: the chunked transfer coding of RFC 7230 section 4.1, as a
// state machine that takes its input in pieces of any size.
//
//   chunked-body = *chunk last-chunk trailer CRLF
//   chunk        = chunk-size [ext] CRLF chunk-data CRLF
//   last-chunk   = 1*"0" [ext] CRLF
//
// The size text runs from the start of the size line to its first CR, LF or
// space and is read as hexadecimal; a size text that is not a hexadecimal
// number (empty, or with a ";" extension) counts as 0 and ends the body, as
// does the last chunk. The body counts as finished as soon as one byte
// follows the line end of that size line; the decoder then goes on through
// the trailer so the caller can tell whether the response ended cleanly.
// A size too large for a signed 32-bit length is a malformed response.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class TChunkDecoder {
  public:
    enum class TStatus : uint8_t { NeedMore, Finished, Malformed };

    // Decodes from the front of input: chunk data is appended to body, the
    // bytes taken are returned in consumed. Once Finished or Malformed the
    // decoder takes nothing more.
    TStatus Feed(std::string_view input, std::string& body, size_t& consumed);
    TStatus Status() const { return Status_; }
    // The body ended with its final empty line (the caller also checks that
    // nothing was left over): the connection can carry another response.
    bool EndedCleanly() const { return State_ == TState::End; }
    void Reset() { *this = TChunkDecoder(); }

  private:
    enum class TState : uint8_t {
        SizeText,     // reading the size text
        SizeLineEnd,  // past the size text, up to the LF of the size line
        Data,         // chunk data still to come
        DataEnd,      // up to two CR or LF after the data
        LastChunk,    // size 0 read: waiting for the byte that ends the body
        TrailerLine,  // inside a trailer line (or the final empty line)
        TrailerCR,    // a CR seen in a trailer line
        End,          // the final empty line is in
    };

    TStatus Status_ = TStatus::NeedMore;
    TState State_ = TState::SizeText;
    uint64_t Size_ = 0;
    bool SizeIsHex_ = true;
    bool SizeHasDigits_ = false;
    bool SizeOverflow_ = false;
    uint64_t Remaining_ = 0;
    int DataEndTaken_ = 0;
    bool TrailerLineEmpty_ = true;
};
