#include "net/chunk_framing.hpp"

#include <algorithm>

namespace zanth_tessel::net {

namespace {

// The sizes libcurl takes: at most 16 hex digits, leading zeros counted, and a value that
// fits its signed 64-bit size.
constexpr std::size_t kMaxDigits = 16;
constexpr unsigned long long kMaxSize = 0x7fffffffffffffffULL;

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

void ChunkFraming::start(bool chunked) {
    *this = ChunkFraming();
    state_ = chunked ? State::size_line : State::off;
}

void ChunkFraming::end_size_line() {
    line_ = 0;
    // No digit, too many, or a size past what libcurl takes: libcurl fails the body.
    if (bad_size_ || digits_ == 0 || size_ > kMaxSize) {
        state_ = State::ignored;
        return;
    }
    // The last chunk: trailer lines follow, up to a blank line.
    state_ = size_ == 0 ? State::trailers : State::data;
    left_ = static_cast<std::size_t>(size_);
    size_ = 0;
    digits_ = 0;
    in_size_ = true;
}

// Counts one byte of a line; false past the bound.
bool ChunkFraming::take_line_byte() {
    if (++line_ <= kMaxLine) return true;
    too_long_ = true;
    return false;
}

bool ChunkFraming::feed(std::string_view raw, const DataFn& data, const TrailerFn& trailer) {
    std::size_t at = 0;
    while (at < raw.size()) {
        switch (state_) {
            case State::off:
            case State::ignored:
                return true;
            case State::data: {
                std::size_t n = std::min(left_, raw.size() - at);
                left_ -= n;
                if (!data(raw.substr(at, n))) return false;
                at += n;
                if (left_ == 0) state_ = State::data_end;
                break;
            }
            case State::trailers: {
                std::size_t end = raw.find('\n', at);
                std::size_t stop = end == std::string_view::npos ? raw.size() : end + 1;
                if (line_ + (stop - at) > kMaxLine) {
                    too_long_ = true;
                    return false;
                }
                line_ += stop - at;
                trailer_.append(raw.substr(at, stop - at));
                at = stop;
                if (end == std::string_view::npos) break;
                line_ = 0;
                // The blank line ends the body; whatever follows belongs to no part of it.
                if (trailer_ == "\n" || trailer_ == "\r\n") {
                    state_ = State::ignored;
                    break;
                }
                bool go_on = trailer(trailer_);
                trailer_.clear();
                if (!go_on) return false;
                break;
            }
            case State::size_line:
            case State::data_end: {
                char c = raw[at++];
                if (!take_line_byte()) return false;
                if (c == '\n') {
                    if (state_ == State::size_line) {
                        end_size_line();
                    } else {
                        state_ = State::size_line;
                        line_ = 0;
                    }
                    break;
                }
                if (state_ == State::data_end) {
                    // Only CRs may come between a chunk's data and its LF: libcurl fails anything
                    // else, and nothing after it is data.
                    if (c != '\r') state_ = State::ignored;
                    break;
                }
                if (!in_size_) break;
                int digit = hex_digit(c);
                if (digit < 0) {
                    in_size_ = false;
                } else if (++digits_ > kMaxDigits) {
                    bad_size_ = true;
                    in_size_ = false;
                } else {
                    size_ = size_ * 16 + static_cast<unsigned>(digit);
                }
                break;
            }
        }
    }
    return true;
}

}  // namespace zanth_tessel::net
