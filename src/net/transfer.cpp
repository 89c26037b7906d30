#include "net/transfer.hpp"

#include <algorithm>

#include "net/callback_failure.hpp"
#include "net/server_text.hpp"
#include "net/url.hpp"
#include "support/text.hpp"

namespace zanth_tessel::net::http {

namespace {

bool flush_sink(Transfer& t, bool all) {
    std::size_t size = std::max<std::size_t>(1, t.sink->buffer_size);
    std::size_t at = 0;
    try {
        while (t.pending.size() - at >= size || (all && at < t.pending.size())) {
            std::size_t n = std::min(size, t.pending.size() - at);
            t.sink->write(std::string_view(t.pending).substr(at, n));
            at += n;
        }
    } catch (...) {
        t.failure = std::current_exception();
        return false;
    }
    t.pending.erase(0, at);
    return true;
}

// Opens the sink once the final status is known; false when the body stays in memory.
bool open_sink(Transfer& t) {
    if (!t.sink) return false;
    if (t.sink_open) return true;
    long status = 0;
    curl_library().easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 400) return false;
    try {
        if (t.sink->open) t.sink->open(head_of(t));
    } catch (...) {
        t.failure = std::current_exception();
        throw;
    }
    t.sink_open = true;
    return true;
}

// The decoded body bytes: counted, then kept or handed to the sink. False ends the transfer.
bool take_body(Transfer* t, const char* data, size_t n) {
    t->received += n;
    if (t->received > t->max_body) {
        t->too_large = true;
        return false;
    }
    bool to_sink = false;
    try {
        to_sink = open_sink(*t);
    } catch (...) {
        return false;
    }
    if (!to_sink) {
        t->body.append(data, n);
        return true;
    }
    t->pending.append(data, n);
    return flush_sink(*t, false);
}

}  // namespace

HttpResponse head_of(Transfer& t) {
    HttpResponse head;
    curl_library().easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &head.status);
    char* effective = nullptr;
    curl_library().easy_getinfo(t.curl, CURLINFO_EFFECTIVE_URL, &effective);
    head.url = redact_url(effective ? effective : t.url);
    head.reason = t.reason;
    head.headers = t.headers;
    return head;
}

namespace {

size_t take_header_line(Transfer* t, std::string_view line);

size_t take_body_block(Transfer* t, char* data, size_t size, size_t count) {
    size_t n = size * count;
    t->last_activity = Clock::now();
    t->body_started = true;
    t->head.body_began();
    if (t->head.informational()) {
        // What follows an unasked 101 is another protocol's stream, never this reply's body.
        t->informational_final = true;
        return 0;
    }
    // libcurl hands chunked bodies on framed (so that their lines can be bounded): the trailer
    // lines it would have handed to on_header go there from here.
    bool ok = t->reply_body.feed(
        std::string_view(data, n), t->head.codings(),
        [t](std::string_view block) { return take_body(t, block.data(), block.size()); },
        [t](std::string_view line) { return take_header_line(t, line) == line.size(); });
    return ok ? n : 0;
}

size_t take_header_line(Transfer* t, std::string_view line) {
    size_t n = line.size();
    t->last_activity = Clock::now();
    t->head_seen = true;
    t->header_bytes += n;
    ReplyHead::Line kind = t->head.take(line);
    if (t->head.bytes() > t->max_header_bytes) {
        t->headers_too_large = true;
        return 0;
    }
    if (kind == ReplyHead::Line::status) {
        t->headers.clear();  // a new reply (after a redirect or a 1xx reply)
        t->skipped_before += t->skipping;
        t->skipping = 0;
        t->reply_body.reset();
        // "HTTP/1.1 404 Not Found": the reason is what follows the code.
        auto first = line.find(' ');
        auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
        t->reason = second == std::string_view::npos ? "" : printable(trim(line.substr(second + 1)));
        return n;
    }
    if (kind == ReplyHead::Line::end_of_head) {
        // A 304 is no redirect, whatever it names: libcurl would follow its Location, and the
        // target's head would come as trailers. Its head is the reply (it has no body).
        if (t->head.not_modified_with_location()) {
            t->final_not_modified = true;
            return 0;
        }
        t->reply_body.start(t->head.chunked());
    }
    // Trailers come after the body: they can change nothing of how it was framed or coded.
    if (kind != ReplyHead::Line::header) return n;
    if ((line.front() == ' ' || line.front() == '\t') && !t->headers.empty()) {
        // A folded line continues the header before it; the fold reads as one space.
        std::string more = trim(line);
        if (!more.empty()) {
            std::string& value = t->headers.back().second;
            value += value.empty() ? more : " " + more;
            if (!t->head.refold(value)) return 0;
        }
        return n;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        std::string name = text::ascii_lower(line.substr(0, colon));
        std::string value = trim(line.substr(colon + 1));
        // Two lengths that disagree leave the body's end unknown: the reply is refused.
        if (!t->head.note(name, value)) return 0;
        t->headers.emplace_back(std::move(name), std::move(value));
    }
    return n;
}

}  // namespace

// libcurl's callbacks: a failure thrown is kept for the caller to rethrow.
size_t on_body(char* data, size_t size, size_t count, void* user) noexcept {
    auto* t = static_cast<Transfer*>(user);
    return keeping_failure(t->failure, [&] { return take_body_block(t, data, size, count); });
}

size_t on_header(char* data, size_t size, size_t count, void* user) noexcept {
    auto* t = static_cast<Transfer*>(user);
    return keeping_failure(t->failure, [&] { return take_header_line(t, std::string_view(data, size * count)); });
}

bool finish_sink(CURLcode code, Transfer& transfer, const HttpRequest& request) {
    if (code != CURLE_OK && transfer.sink_open && !transfer.failure) {
        // What arrived before the break is kept: a resuming caller counts it.
        flush_sink(transfer, true);
    }
    bool coding_cut = code == CURLE_OK && !transfer.reply_body.complete();
    if (code == CURLE_OK && !coding_cut && transfer.sink && request.method != "HEAD") {
        // An empty body still opens the sink (an empty file is a file); then the tail goes out.
        try {
            if (open_sink(transfer)) flush_sink(transfer, true);
        } catch (...) {
        }
    }
    return coding_cut;
}

}  // namespace zanth_tessel::net::http
