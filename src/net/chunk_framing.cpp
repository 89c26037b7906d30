#include "net/chunk_framing.hpp"

#include <algorithm>

namespace zanth_tessel::net {

namespace {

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
    if (bad_size_) {
        state_ = State::off;
        return;
    }
    // The last chunk: what follows are trailers, which the header callback counts.
    state_ = size_ == 0 ? State::done : State::data;
    left_ = static_cast<std::size_t>(size_);
    size_ = 0;
    in_size_ = true;
}

bool ChunkFraming::feed(std::string_view raw) {
    std::size_t at = 0;
    while (at < raw.size() && !too_long_) {
        switch (state_) {
            case State::off:
            case State::done:
                return true;
            case State::data: {
                std::size_t n = std::min(left_, raw.size() - at);
                left_ -= n;
                at += n;
                if (left_ == 0) state_ = State::data_end;
                break;
            }
            case State::size_line:
            case State::data_end: {
                char c = raw[at++];
                if (++line_ > kMaxLine) {
                    too_long_ = true;
                    break;
                }
                if (c == '\n') {
                    if (state_ == State::size_line) {
                        end_size_line();
                    } else {
                        state_ = State::size_line;
                        line_ = 0;
                    }
                    break;
                }
                if (state_ != State::size_line || !in_size_) break;
                int digit = hex_digit(c);
                if (digit < 0) {
                    in_size_ = false;
                    bad_size_ = line_ == 1;
                } else if (size_ >> 60) {
                    bad_size_ = true;  // past what libcurl takes
                    in_size_ = false;
                } else {
                    size_ = size_ * 16 + static_cast<unsigned>(digit);
                }
                break;
            }
        }
    }
    return !too_long_;
}

}  // namespace zanth_tessel::net
