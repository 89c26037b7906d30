#include "net/reply_head.hpp"

#include "support/text.hpp"

namespace zanth_tessel::net {
namespace {

std::string_view trimmed_header_part(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

// The comma-separated parts of a header value, trimmed, empty ones left out.
std::vector<std::string_view> header_list_parts(std::string_view value) {
    std::vector<std::string_view> parts;
    for (std::size_t at = 0; at <= value.size();) {
        std::size_t end = std::min(value.find(',', at), value.size());
        std::string_view part = trimmed_header_part(value.substr(at, end - at));
        if (!part.empty()) parts.push_back(part);
        at = end + 1;
    }
    return parts;
}

// The code of a status line ("HTTP/1.1 204 No Content", "HTTP/2 200"), or 0 when the line has not
// that shape (a trailer named "HTTP/1.1").
int reply_status_code(std::string_view line) {
    if (!line.starts_with("HTTP/")) return 0;
    std::size_t at = 5;
    while (at < line.size() && ((line[at] >= '0' && line[at] <= '9') || line[at] == '.')) ++at;
    if (at == 5 || at + 4 > line.size() || line[at] != ' ') return 0;
    int code = 0;
    for (std::size_t i = at + 1; i < at + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') return 0;
        code = code * 10 + (line[i] - '0');
    }
    if (at + 4 < line.size() && line[at + 4] != ' ' && line[at + 4] != '\r' && line[at + 4] != '\n') return 0;
    return code;
}

// A value as a message may show it: control characters escaped, so no log line can be forged.
std::string shown_header_value(std::string_view value) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (char c : value) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7f) out += {'\\', 'x', digits[b >> 4], digits[b & 15]};
        else out += c;
    }
    return out;
}

// "HTTP/1.1 101 Switching Protocols": what follows the code, trimmed and shown safely.
std::string reply_reason(std::string_view line) {
    auto first = line.find(' ');
    auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos) return "";
    return shown_header_value(trimmed_header_part(line.substr(second + 1)));
}

bool blank_line(std::string_view line) { return line == "\r\n" || line == "\n" || line.empty(); }

}  // namespace

std::string ReplyHead::coding_list() const {
    std::string joined;
    for (const auto& c : codings_) joined += (joined.empty() ? "" : ", ") + c;
    return joined;
}

bool ReplyHead::followed_redirect() const {
    return follows_redirects_ && status_ / 100 == 3 && status_ != 304 && has_location_;
}

bool ReplyHead::may_start_reply() const {
    if (body_began_) return false;
    if (state_ == State::awaiting_status) return true;
    if (state_ != State::after_head) return false;
    // Only a redirect libcurl follows has another head after it; after any other 3xx a line
    // shaped like a status line is a trailer.
    return status_ / 100 == 1 || followed_redirect();
}

ReplyHead::Line ReplyHead::take(std::string_view line) {
    if (may_start_reply()) {
        int code = reply_status_code(line);
        if (code != 0 || state_ == State::awaiting_status) {
            state_ = State::in_head;
            status_ = code;
            reason_ = reply_reason(line);
            bytes_ = line.size();
            header_lines_ = 0;
            length_.clear();
            conflicting_.clear();
            codings_.clear();
            content_codings_.clear();
            transfer_codings_.clear();
            last_name_.clear();
            folded_framing_.clear();
            has_location_ = false;
            chunked_ = false;
            return Line::status;
        }
    }
    bytes_ += line.size();
    if (state_ == State::in_head) {
        if (!blank_line(line)) {
            ++header_lines_;
            return Line::header;
        }
        state_ = State::after_head;
        return Line::end_of_head;
    }
    // A blank line ends the trailers: after those of a redirect's skipped body the next head
    // may come, as after its head.
    state_ = blank_line(line) ? State::after_head : State::in_trailers;
    return Line::trailer;
}

bool ReplyHead::note(std::string_view name, std::string_view value) {
    last_name_ = name;
    if (name == "location" && !trimmed_header_part(value).empty()) has_location_ = true;
    if (name == "content-encoding" || name == "transfer-encoding") {
        std::vector<std::string>& codings = name == "content-encoding" ? content_codings_ : transfer_codings_;
        codings_before_last_ = codings.size();
        for (std::string_view part : header_list_parts(value)) {
            std::string coding = text::ascii_lower(part);
            if (coding == "chunked" && name == "transfer-encoding") chunked_ = true;
            // libcurl undoes the chunked framing itself.
            if (coding != "identity" && !(coding == "chunked" && name == "transfer-encoding"))
                codings.push_back(std::move(coding));
        }
        // Transfer codings are applied over the content codings, so they come last.
        codings_ = content_codings_;
        codings_.insert(codings_.end(), transfer_codings_.begin(), transfer_codings_.end());
        return true;
    }
    if (name != "content-length") return true;
    for (std::string_view part : header_list_parts(value)) {
        std::string length = shown_header_value(part);
        if (length_.empty()) {
            length_ = std::move(length);
        } else if (length != length_) {
            conflicting_ = std::move(length);
            return false;
        }
    }
    return true;
}

bool ReplyHead::refold(std::string_view joined) {
    if (last_name_ == "content-encoding" && !curl_decodes_) {
        content_codings_.resize(codings_before_last_);
        const std::string name = last_name_;
        return note(name, joined);
    }
    if (last_name_ == "content-length" || last_name_ == "transfer-encoding" || last_name_ == "content-encoding" ||
        last_name_ == "location") {
        folded_framing_ = last_name_;
        return false;
    }
    return true;
}

}  // namespace zanth_tessel::net
