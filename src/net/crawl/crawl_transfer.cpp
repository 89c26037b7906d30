#include "net/crawl/crawl_transfer.hpp"

#include <new>
#include <string_view>
#include <utility>

#include "net/callback_failure.hpp"
#include "net/crawl/robots.hpp"
#include "net/server_text.hpp"
#include "support/errors.hpp"
#include "support/text.hpp"

namespace zanth_tessel::net::crawl {

CrawlTransfer::CrawlTransfer(Request request_, const DownloadHandler& handler_, const TransferOptions& options,
                             const Settings& settings, const SizeLimits& limits, DownloadSlots& slots)
    : request(std::move(request_)), handler(&handler_), limits_(limits), slots_(slots) {
    const CurlLibrary& lib = curl_library();
    easy.reset(lib.easy_init());
    if (!easy) throw RuntimeError("curl_easy_init failed");
    CURL* e = easy.get();
    options.apply(e, handler->prepare(request, settings), headers);
    lib.easy_setopt(e, CURLOPT_ERRORBUFFER, error);
    lib.easy_setopt(e, CURLOPT_WRITEFUNCTION, &CrawlTransfer::on_body);
    lib.easy_setopt(e, CURLOPT_WRITEDATA, this);
    lib.easy_setopt(e, CURLOPT_HEADERFUNCTION, &CrawlTransfer::on_header);
    lib.easy_setopt(e, CURLOPT_HEADERDATA, this);
    // A proxy tunnel's own reply is not the server's: only the server's heads reach on_header.
    lib.easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
}

size_t CrawlTransfer::on_body(char* data, size_t size, size_t count, void* user) noexcept {
    auto* t = static_cast<CrawlTransfer*>(user);
    return keeping_failure(t->failure, [&] { return t->take_body(data, size * count); });
}

size_t CrawlTransfer::on_header(char* data, size_t size, size_t count, void* user) noexcept {
    auto* t = static_cast<CrawlTransfer*>(user);
    return keeping_failure(t->failure, [&] { return t->take_header(data, size * count); });
}

size_t CrawlTransfer::take_body(char* data, size_t n) {
    head.body_began();
    if (head.informational()) {
        informational = true;  // another protocol's stream: nothing of it is read
        return 0;
    }
    if (!checked_size) {
        checked_size = true;
        long status = 0;
        curl_library().easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
        redirect_body = follows_redirect && follows_redirect(static_cast<int>(status), response_headers);
        curl_off_t expected = -1;
        // A followed redirect's announced length does not matter: its body is cut short.
        if (!redirect_body) curl_library().easy_getinfo(easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
        if (!limits_.accept_expected(static_cast<long long>(expected), request)) {
            too_big = true;
            return 0;
        }
        if (robots_netloc.empty()) {
            try {
                body.reserve(limits_.reservation(static_cast<long long>(expected)));
            } catch (const std::bad_alloc&) {
                // Without the room up front the body grows as it comes.
            }
        }
    }
    if (slots_.limited() && !slots_.room_for(account, n)) {
        // The budget is full: curl keeps this data and hands it again once room is made.
        slots_.pause(account);
        return CURL_WRITEFUNC_PAUSE;
    }
    if (redirect_body) {
        // A followed redirect's body is read by no one, nor decoded: one without end need not
        // arrive.
        redirect_skipped += n;
        if (redirect_skipped > ReplyHead::kMaxRedirectBody) {
            redirect_cut = true;
            return 0;
        }
        return n;
    }
    // libcurl hands the body on framed and coded: its trailer lines go to the head from here.
    const bool ok = reply_body.feed(
        std::string_view(data, n), head.codings(), [this](std::string_view block) { return take_decoded(block); },
        [this](std::string_view line) { return take_header(line.data(), line.size()) == line.size(); });
    return ok ? n : 0;
}

bool CrawlTransfer::take_decoded(std::string_view block) {
    if (!robots_netloc.empty() && body.size() + block.size() >= RobotsTxt::max_bytes) {
        // Only the first bytes of a robots.txt are read: the rest need not arrive.
        body.append(block.substr(0, RobotsTxt::max_bytes - body.size()));
        robots_cut = true;
        return false;
    }
    std::size_t before = received;
    received += block.size();
    if (!limits_.accept_received(before, received, request)) {
        too_big = true;
        return false;
    }
    body.append(block);
    slots_.hold(account, block.size());
    return true;
}

std::optional<std::pair<std::string, std::string>> CrawlTransfer::body_fault(CURLcode code) const {
    const ChunkFraming& framing = reply_body.framing();
    ChunkFraming::Fault fault = framing.fault();
    // libcurl keeps each trailer line too, and fails one past its buffer as out of memory.
    if (fault == ChunkFraming::Fault::none && code == CURLE_OUT_OF_MEMORY && framing.in_trailers())
        fault = ChunkFraming::Fault::trailer_too_long;
    if (fault != ChunkFraming::Fault::none)
        return std::pair<std::string, std::string>{"ResponseFailed", "Invalid chunked body: " + ChunkFraming::fault_text(fault)};
    const std::string coding = http::printable(head.coding_list());
    if (reply_body.bad_coding())
        return std::pair<std::string, std::string>{"ContentDecodingError", "Failed to decode the response body: it is not valid " + coding};
    if (reply_body.too_many_codings())
        return std::pair<std::string, std::string>{
            "ContentDecodingError", "Failed to decode the response body: more than " +
                                        std::to_string(ContentDecoder::kMaxCodings) + " content codings (" + coding + ")"};
    if (code == CURLE_OK && !reply_body.complete())
        return std::pair<std::string, std::string>{"ContentDecodingError",
                                                   "Failed to decode the response body: the " + coding + " stream ended early"};
    return std::nullopt;
}

size_t CrawlTransfer::take_header(const char* data, size_t n) {
    std::string_view line(data, n);
    ReplyHead::Line kind = head.take(line);
    if (!limits_.headers_fit(head.bytes())) {
        headers_too_large = true;  // trailer lines without end would grow the headers for good
        return 0;
    }
    if (kind == ReplyHead::Line::status) {
        response_headers = Headers();  // a new head (after 100 Continue)
        reply_body.reset();
        return n;
    }
    if (kind == ReplyHead::Line::end_of_head) reply_body.start(head.chunked());
    // Trailers come after the body: they are not the response's headers.
    if (kind != ReplyHead::Line::header) return n;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if ((line.front() == ' ' || line.front() == '\t') && !response_headers.empty()) {
        // A folded line continues the header before it: the fold reads as one space.
        std::string_view more = line;
        while (!more.empty() && (more.front() == ' ' || more.front() == '\t')) more.remove_prefix(1);
        while (!more.empty() && (more.back() == ' ' || more.back() == '\t')) more.remove_suffix(1);
        if (more.empty()) return n;
        response_headers.continue_last(more);
        return head.refold(response_headers.items().back().second) ? n : 0;
    }
    if (auto colon = line.find(':'); colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        // Two lengths that disagree leave the body's end unknown: the response is refused.
        if (!head.note(text::ascii_lower(line.substr(0, colon)), value)) return 0;
        response_headers.add(line.substr(0, colon), std::string(value));
    }
    return n;
}

}  // namespace zanth_tessel::net::crawl
