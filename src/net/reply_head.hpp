#pragma once
// ReplyHead: what a libcurl header callback has seen of one transfer. libcurl hands that callback
// every head line (several heads after a 1xx reply or a followed redirect) and also the chunked
// trailers, in one stream; this sorts them. A status line starts a new reply only where one can
// come: first, or right after the head of a 1xx reply or of a redirect libcurl follows (whose
// body it skips). Once the final head has ended or any body byte arrived, every line is a
// trailer, whatever it looks like, and keeps counting against the reply's header bytes.
//
// It also keeps what the head says about the body: its Content-Length, refused when two values
// disagree ("5, 50" or two headers), and its codings in the order they were applied (content
// codings, then transfer codings such as "Transfer-Encoding: gzip, chunked").
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zanth_tessel::net {

class ReplyHead {
public:
    enum class Line { status, header, end_of_head, trailer };

    // `follows_redirects`: libcurl follows 3xx replies, so another head comes after theirs.
    // `curl_decodes`: libcurl undoes the codings, reading them from a header's first line alone.
    explicit ReplyHead(bool follows_redirects, bool curl_decodes = false)
        : follows_redirects_(follows_redirects), curl_decodes_(curl_decodes) {}

    // The most body bytes a redirect that is followed may have: its body is never read, and one
    // without end would hold the transfer for good.
    static constexpr std::size_t kMaxRedirectBody = 1 << 20;

    // Sorts one line (as handed over, its CRLF included) and counts its bytes. A status line
    // starts a new reply: the count, the length and the codings start again.
    Line take(std::string_view line);
    // A body byte has arrived: no further head can come.
    void body_began() { body_began_ = true; }

    // Whether the current head is a redirect libcurl follows (its body is skipped, unseen).
    bool followed_redirect() const;

    // Notes a header line of the head (not a trailer) by its lower-case name; false when it
    // gives a Content-Length that disagrees with one before (or within itself).
    bool note(std::string_view name, std::string_view value);
    // The header noted last was folded: `joined` is its whole value, the continuations joined
    // with a space. A coding named on a fold counts; false when the fold changes a length or
    // the transfer coding, which libcurl framed the body by from the first line alone (or the
    // codings, when libcurl undoes them), or the Location, which libcurl follows by its first line.
    bool refold(std::string_view joined);
    // The header whose fold refused the reply ("content-length"), or "".
    const std::string& folded_framing() const { return folded_framing_; }

    // Whether the current head has its status line and no header line yet. libcurl refuses a
    // head whose first header line is folded (there is no header for it to continue) before a
    // callback sees that line, so a failure at this point is that fold.
    bool awaiting_first_header() const { return state_ == State::in_head && header_lines_ == 0; }

    // The bytes of the current reply's head and trailers.
    std::size_t bytes() const { return bytes_; }
    int status() const { return status_; }
    // The current reply's reason phrase ("Switching Protocols"), control characters escaped.
    const std::string& reason() const { return reason_; }
    // "101 Switching Protocols": the code and its reason, for messages.
    std::string status_text() const { return std::to_string(status_) + (reason_.empty() ? "" : " " + reason_); }
    // Whether the last head is a 1xx one that no other head follows: a 101 (libcurl reads what
    // comes after one it did not ask for as a body), or any 1xx with body bytes after it. Such a
    // reply is a failed fetch: no upgrade is ever asked for.
    bool informational() const { return status_ / 100 == 1 && (body_began_ || status_ == 101); }
    // Control characters of these two come escaped.
    const std::string& content_length() const { return length_; }
    // The value that disagreed with content_length(), or "".
    const std::string& conflicting_length() const { return conflicting_; }
    // The codings to undo, first applied first: the content codings, then the transfer codings
    // but chunked (which libcurl undoes), "identity" left out.
    const std::vector<std::string>& codings() const { return codings_; }
    // Whether the current head is a 304 naming a Location, which libcurl follows as a redirect.
    bool not_modified_with_location() const { return follows_redirects_ && status_ == 304 && has_location_; }
    // The codings as a message lists them ("gzip, deflate").
    std::string coding_list() const;
    // Whether the current head frames its body in chunks.
    bool chunked() const { return chunked_; }

private:
    enum class State { awaiting_status, in_head, after_head, in_trailers };
    bool may_start_reply() const;

    bool follows_redirects_;
    bool curl_decodes_;
    State state_ = State::awaiting_status;
    bool body_began_ = false;
    int status_ = 0;
    std::string reason_;
    std::size_t bytes_ = 0;
    std::size_t header_lines_ = 0;
    std::string length_;
    std::string conflicting_;
    std::vector<std::string> codings_;
    std::vector<std::string> content_codings_;
    std::vector<std::string> transfer_codings_;
    bool chunked_ = false;
    bool has_location_ = false;        // libcurl follows a 3xx only with one
    std::string last_name_;            // of the header line noted last
    std::size_t codings_before_last_ = 0;
    std::string folded_framing_;
};

}  // namespace zanth_tessel::net
