#pragma once
// ChunkFraming: undoes the chunked framing of a reply body as it arrives, libcurl handing the
// framed bytes on untouched. libcurl's own decoder reads a chunk-size line's extension, and the
// line ending after a chunk's data, for as long as they go on, and hands nothing on meanwhile:
// bytes flow yet the body does not grow. Here a line past kMaxLine ends the body instead.
// libcurl still frames the body itself, so it decides where the body ends and fails one whose
// framing is wrong; this only passes on the chunks' data and the trailer lines.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace zanth_tessel::net {

class ChunkFraming {
public:
    // The longest chunk-size line, extensions and line ending included (the bound Python's
    // HTTP reader puts on it), and the longest trailer line.
    static constexpr std::size_t kMaxLine = 65536;

    // Each returns false to end the body.
    using DataFn = std::function<bool(std::string_view data)>;
    using TrailerFn = std::function<bool(std::string_view line)>;  // its line end included

    // A new body: undone when its head says it is chunked, else passed by.
    void start(bool chunked);
    bool active() const { return state_ != State::off; }
    // Bytes of the body as they came: hands the chunks' data to `data` and each trailer line
    // (never the blank line that ends them) to `trailer`. False once a line is longer than
    // kMaxLine or a receiver said stop.
    bool feed(std::string_view raw, const DataFn& data, const TrailerFn& trailer);
    bool too_long() const { return too_long_; }

private:
    enum class State { off, size_line, data, data_end, trailers, ignored };
    void end_size_line();
    bool take_line_byte();

    State state_ = State::off;
    std::size_t line_ = 0;        // bytes of the line read so far
    std::size_t left_ = 0;        // data bytes left in the chunk
    unsigned long long size_ = 0;  // the chunk size read so far
    std::size_t digits_ = 0;       // its hex digits so far
    bool in_size_ = true;         // still reading the size's hex digits
    bool bad_size_ = false;       // too many digits: libcurl fails the body itself
    bool too_long_ = false;
    std::string trailer_;         // the trailer line being read
};

}  // namespace zanth_tessel::net
