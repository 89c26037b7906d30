#pragma once
// ChunkFraming: follows the chunked framing of a reply body as it arrives on the wire (before
// libcurl removes it) to bound its lines. libcurl reads a chunk-size line's extension, and the
// line ending after a chunk's data, for as long as they go on, and hands nothing on meanwhile:
// bytes flow yet the body does not grow. A line past kMaxLine ends the transfer instead.
#include <cstddef>
#include <string_view>

namespace zanth_tessel::net {

class ChunkFraming {
public:
    // The longest chunk-size line, extensions and line ending included (the bound Python's
    // HTTP reader puts on it).
    static constexpr std::size_t kMaxLine = 65536;

    // A new body: followed when its head says it is chunked, else ignored.
    void start(bool chunked);
    // Bytes of the body as they came; false once a line is longer than kMaxLine.
    bool feed(std::string_view raw);
    bool too_long() const { return too_long_; }

private:
    enum class State { off, size_line, data, data_end, done };
    void end_size_line();

    State state_ = State::off;
    std::size_t line_ = 0;        // bytes of the line read so far
    std::size_t left_ = 0;        // data bytes left in the chunk
    unsigned long long size_ = 0;  // the chunk size read so far
    bool in_size_ = true;         // still reading the size's hex digits
    bool bad_size_ = false;       // not a size libcurl accepts: libcurl fails the body itself
    bool too_long_ = false;
};

}  // namespace zanth_tessel::net
