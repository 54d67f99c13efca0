#include "SMTP/DotDecoder.h"

size_t TDotDecoder::Decode(std::string_view input, std::string& out) {
    size_t i = 0;
    // Runs of octets inside a line are copied in one step.
    while (i < input.size() && State != TState::Ended) {
        const char c = input[i];
        switch (State) {
            case TState::LineStart:
                if (c == '.') {
                    State = TState::Dot;
                    ++i;
                    continue;
                }
                State = TState::InLine;
                continue;
            case TState::Dot:
                if (c == '\r') {
                    State = TState::DotCR;
                } else if (c == '\n') {
                    // A bare LF after the dot: clients that write LF line
                    // ends mean the end line too.
                    State = TState::Ended;
                } else {
                    // The stuffed dot is dropped; the octet starts the text.
                    out += c;
                    State = TState::InLine;
                }
                ++i;
                continue;
            case TState::DotCR:
                if (c == '\n') {
                    State = TState::Ended;
                    ++i;
                    continue;
                }
                // ".\r" and more: the dot was stuffing, the CR is text.
                out += '\r';
                State = TState::InLine;
                continue;
            case TState::InLine: {
                const size_t lf = input.find('\n', i);
                const size_t end = lf == std::string_view::npos ? input.size() : lf + 1;
                out.append(input.data() + i, end - i);
                i = end;
                if (lf != std::string_view::npos) State = TState::LineStart;
                continue;
            }
            case TState::Ended:
                break;
        }
    }
    return i;
}
