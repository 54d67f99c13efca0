// TChunkDecoder: one switch over named states, one input byte (or one run of
// chunk data) at a time, so every split of the input gives the same result.
#include "httpCli/ChunkDecoder.h"

#include <algorithm>
#include <limits>

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr uint64_t kMaxChunkSize = std::numeric_limits<int32_t>::max();

}  // namespace

TChunkDecoder::TStatus TChunkDecoder::Feed(std::string_view input, std::string& body,
                                           size_t& consumed) {
    size_t i = 0;
    // Ends the size line: a valid size above 0 starts a chunk, anything else
    // that reads as a number ends the body.
    auto endSizeLine = [this]() {
        const bool isNumber = SizeIsHex_ && SizeHasDigits_;
        if (isNumber && SizeOverflow_) {
            Status_ = TStatus::Malformed;
            return;
        }
        const uint64_t size = isNumber ? Size_ : 0;
        if (size == 0) {
            State_ = TState::LastChunk;
        } else {
            Remaining_ = size;
            State_ = TState::Data;
        }
        Size_ = 0;
        SizeIsHex_ = true;
        SizeHasDigits_ = false;
        SizeOverflow_ = false;
    };

    while (i < input.size() && Status_ == TStatus::NeedMore) {
        const char c = input[i];
        switch (State_) {
            case TState::SizeText:
                if (c == '\n') {
                    ++i;
                    endSizeLine();
                } else if (c == '\r' || c == ' ') {
                    ++i;
                    State_ = TState::SizeLineEnd;
                } else {
                    ++i;
                    const int digit = HexDigit(c);
                    if (digit < 0) {
                        SizeIsHex_ = false;
                    } else {
                        SizeHasDigits_ = true;
                        if (!SizeOverflow_) {
                            Size_ = Size_ * 16 + static_cast<uint64_t>(digit);
                            if (Size_ > kMaxChunkSize) SizeOverflow_ = true;
                        }
                    }
                }
                break;
            case TState::SizeLineEnd:
                ++i;
                if (c == '\n') endSizeLine();
                break;
            case TState::Data: {
                const size_t take =
                    static_cast<size_t>(std::min<uint64_t>(Remaining_, input.size() - i));
                body.append(input.data() + i, take);
                i += take;
                Remaining_ -= take;
                if (Remaining_ == 0) {
                    State_ = TState::DataEnd;
                    DataEndTaken_ = 0;
                }
                break;
            }
            case TState::DataEnd:
                if ((c == '\r' || c == '\n') && DataEndTaken_ < 2) {
                    ++i;
                    ++DataEndTaken_;
                } else {
                    State_ = TState::SizeText;  // this byte starts the next size line
                }
                if (DataEndTaken_ == 2) State_ = TState::SizeText;
                break;
            case TState::LastChunk:
                // One byte after the last size line ends the body; it is read
                // below as the start of the trailer.
                Status_ = TStatus::Finished;
                State_ = TState::TrailerLine;
                TrailerLineEmpty_ = true;
                break;
            case TState::TrailerLine:
            case TState::TrailerCR:
            case TState::End:
                break;  // not reached: the loop stops once finished
        }
    }

    // After the end of the body the trailer is read as far as it is there,
    // only to see whether the response ends cleanly with its empty line.
    while (Status_ == TStatus::Finished && i < input.size() && State_ != TState::End) {
        const char c = input[i];
        if (State_ == TState::TrailerCR) {
            if (c != '\n') break;  // a lone CR: not a clean end
            ++i;
            if (TrailerLineEmpty_) {
                State_ = TState::End;
            } else {
                State_ = TState::TrailerLine;
                TrailerLineEmpty_ = true;
            }
        } else if (c == '\r') {
            ++i;
            State_ = TState::TrailerCR;
        } else if (c == '\n') {
            ++i;
            if (TrailerLineEmpty_) {
                State_ = TState::End;
            } else {
                TrailerLineEmpty_ = true;
            }
        } else {
            ++i;
            TrailerLineEmpty_ = false;
        }
    }
    consumed = i;
    return Status_;
}
