#pragma once
// ReplyHead: what a libcurl header callback has seen of one transfer. libcurl hands that callback
// every head line (several heads after a 1xx reply or a followed redirect) and also the chunked
// trailers, in one stream; this sorts them. A status line starts a new reply only where one can
// come: first, or right after the head of a 1xx reply or of a redirect libcurl follows (whose
// body it skips). Once the final head has ended or any body byte arrived, every line is a
// trailer, whatever it looks like, and keeps counting against the reply's header bytes.
//
// It also keeps what the head says about the body: its Content-Length, refused when two values
// disagree ("5, 50" or two headers), and its content codings in the order they were applied.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zanth_tessel::net {

class ReplyHead {
public:
    enum class Line { status, header, end_of_head, trailer };

    // `follows_redirects`: libcurl follows 3xx replies, so another head comes after theirs.
    explicit ReplyHead(bool follows_redirects) : follows_redirects_(follows_redirects) {}

    // Sorts one line (as handed over, its CRLF included) and counts its bytes. A status line
    // starts a new reply: the count, the length and the codings start again.
    Line take(std::string_view line);
    // A body byte has arrived: no further head can come.
    void body_began() { body_began_ = true; }

    // Notes a header line of the head (not a trailer) by its lower-case name; false when it
    // gives a Content-Length that disagrees with one before (or within itself).
    bool note(std::string_view name, std::string_view value);

    // The bytes of the current reply's head and trailers.
    std::size_t bytes() const { return bytes_; }
    int status() const { return status_; }
    // Control characters of these two come escaped.
    const std::string& content_length() const { return length_; }
    // The value that disagreed with content_length(), or "".
    const std::string& conflicting_length() const { return conflicting_; }
    // The content codings, first applied first, "identity" left out.
    const std::vector<std::string>& codings() const { return codings_; }

private:
    enum class State { awaiting_status, in_head, after_head, in_trailers };
    bool may_start_reply() const;

    bool follows_redirects_;
    State state_ = State::awaiting_status;
    bool body_began_ = false;
    int status_ = 0;
    std::size_t bytes_ = 0;
    std::string length_;
    std::string conflicting_;
    std::vector<std::string> codings_;
};

}  // namespace zanth_tessel::net
