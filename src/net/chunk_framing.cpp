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

std::string ChunkFraming::fault_text(Fault fault) {
    switch (fault) {
        case Fault::none: return "";
        case Fault::line_too_long: return "a chunk line longer than " + std::to_string(kMaxLine) + " bytes";
        case Fault::trailer_too_long:
            return "a trailer line longer than " + std::to_string(kMaxTrailerLine) + " bytes (libcurl's bound on one trailer)";
        case Fault::bad_size: return "a chunk size that is not a hexadecimal number";
        case Fault::bad_trailer: return "a trailer line that is not a \"name: value\" field";
    }
    return "";
}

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
    in_extension_ = false;
}

bool ChunkFraming::refuse(Fault fault) {
    fault_ = fault;
    state_ = State::ignored;
    return false;
}

// Counts one byte of a line; false past the bound.
bool ChunkFraming::take_line_byte() {
    if (++line_ <= kMaxLine) return true;
    return refuse(Fault::line_too_long);
}

// One byte of a chunk-size line before its LF: hex digits, then white space, extensions after a
// ';', and the CR. False for anything else after the digits.
bool ChunkFraming::take_size_byte(char c) {
    if (in_extension_) return true;
    if (in_size_) {
        const int digit = hex_digit(c);
        if (digit >= 0) {
            if (++digits_ > kMaxDigits) {
                bad_size_ = true;  // libcurl fails the body itself
                in_size_ = false;
                in_extension_ = true;
            } else {
                size_ = size_ * 16 + static_cast<unsigned>(digit);
            }
            return true;
        }
        in_size_ = false;
        // No digit at all: libcurl fails the body itself.
        if (digits_ == 0) {
            in_extension_ = true;
            return true;
        }
    }
    if (c == ';') in_extension_ = true;
    else if (c != ' ' && c != '\t' && c != '\r') return refuse(Fault::bad_size);
    return true;
}

// A whole trailer line: the blank line ends the body, any other is a field or a refusal.
bool ChunkFraming::end_trailer_line(const TrailerFn& trailer) {
    line_ = 0;
    if (trailer_ == "\n" || trailer_ == "\r\n") {
        state_ = State::ignored;  // whatever follows belongs to no part of the body
        return true;
    }
    std::string_view text(trailer_);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    if (text.size() > kMaxTrailerLine) return refuse(Fault::trailer_too_long);
    const std::size_t colon = text.find(':');
    if (colon == 0 || colon == std::string_view::npos || text.front() == ' ' || text.front() == '\t')
        return refuse(Fault::bad_trailer);
    bool go_on = trailer(trailer_);
    trailer_.clear();
    return go_on;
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
                // The line end may still come: two bytes of CRLF beyond the text.
                if (line_ + (stop - at) > kMaxTrailerLine + 2) return refuse(Fault::trailer_too_long);
                line_ += stop - at;
                trailer_.append(raw.substr(at, stop - at));
                at = stop;
                if (end == std::string_view::npos) break;
                if (!end_trailer_line(trailer)) return false;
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
                if (!take_size_byte(c)) return false;
                break;
            }
        }
    }
    return true;
}

}  // namespace zanth_tessel::net
