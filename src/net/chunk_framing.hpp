#pragma once
// ChunkFraming: undoes the chunked framing of a reply body as it arrives, libcurl handing the
// framed bytes on untouched. libcurl's own decoder reads a chunk-size line's extension, and the
// line ending after a chunk's data, for as long as they go on, and hands nothing on meanwhile:
// bytes flow yet the body does not grow. Here a line past kMaxLine ends the body instead.
// libcurl still frames the body itself, so it decides where the body ends and fails one whose
// framing is wrong; this passes on the chunks' data and the trailer lines, and refuses what
// libcurl reads too kindly: a size whose digits run into other characters ("0xaec", read by
// libcurl as 0 and the page as trailers), and a trailer line that is no "name: value" field.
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
    // The longest trailer line, its line end left out: libcurl keeps a trailer line with CRLF in
    // a buffer of 4,095 bytes and fails a longer one as "out of memory".
    static constexpr std::size_t kMaxTrailerLine = 4093;

    enum class Fault {
        none,
        line_too_long,     // a chunk-size line (or a chunk's end) past kMaxLine
        trailer_too_long,  // a trailer line past kMaxTrailerLine
        bad_size,          // a size's digits followed by other than white space, ';' or CR
        bad_trailer,       // a trailer line without a field name and colon
    };

    // Each returns false to end the body.
    using DataFn = std::function<bool(std::string_view data)>;
    using TrailerFn = std::function<bool(std::string_view line)>;  // its line end included

    // A new body: undone when its head says it is chunked, else passed by.
    void start(bool chunked);
    bool active() const { return state_ != State::off; }
    // Bytes of the body as they came: hands the chunks' data to `data` and each trailer line
    // (never the blank line that ends them) to `trailer`. False once a line is longer than
    // its bound, the framing is refused (fault()) or a receiver said stop.
    bool feed(std::string_view raw, const DataFn& data, const TrailerFn& trailer);
    Fault fault() const { return fault_; }
    // The fault as a message says it ("a trailer line longer than 4093 bytes ..."); "" for none.
    static std::string fault_text(Fault fault);
    // Whether the fault is the server's framing of trailers (a header fault: no retry mends it).
    static bool trailer_fault(Fault fault) { return fault == Fault::trailer_too_long || fault == Fault::bad_trailer; }
    // The framing is in its trailers (libcurl's own trailer bound then fails it).
    bool in_trailers() const { return state_ == State::trailers; }

private:
    enum class State { off, size_line, data, data_end, trailers, ignored };
    void end_size_line();
    bool take_line_byte();
    bool take_size_byte(char c);
    bool end_trailer_line(const TrailerFn& trailer);
    bool refuse(Fault fault);

    State state_ = State::off;
    std::size_t line_ = 0;        // bytes of the line read so far
    std::size_t left_ = 0;        // data bytes left in the chunk
    unsigned long long size_ = 0;  // the chunk size read so far
    std::size_t digits_ = 0;       // its hex digits so far
    bool in_size_ = true;         // still reading the size's hex digits
    bool in_extension_ = false;   // past the ';' that starts the extensions
    bool bad_size_ = false;       // too many digits: libcurl fails the body itself
    Fault fault_ = Fault::none;
    std::string trailer_;         // the trailer line being read
};

}  // namespace zanth_tessel::net
