// The decoder of DATA's message text (RFC 5321 section 4.5.2): a line that
// begins with "." loses that first ".", and a line of "." alone ends the
// text. It takes the input in pieces of any size and keeps its state
// between them; every octet is looked at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class TDotDecoder {
  public:
    // Decodes input from its start, appending the message octets to out,
    // until the end line has been taken or the input is used up. Returns the
    // octets of input taken; once Ended(), what follows the end line is left
    // (pipelined commands).
    size_t Decode(std::string_view input, std::string& out);
    // The end line "." CR LF (or "." LF) has been taken.
    bool Ended() const { return State == TState::Ended; }
    void Reset() { State = TState::LineStart; }

  private:
    enum class TState : uint8_t {
        LineStart,  // the next octet begins a line
        Dot,        // a line began with "."
        DotCR,      // ... followed by CR
        InLine,     // inside a line
        Ended,
    };
    TState State = TState::LineStart;
};
