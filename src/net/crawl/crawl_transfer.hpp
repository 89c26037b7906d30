#pragma once
// One plain download of a crawl (a robots.txt fetch too): the easy handle set up for its request,
// and the head and body libcurl hands its callbacks, received within the response size bounds
// and the downloader's held-bytes budget. libcurl keeps the object's address, so it never moves.
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "net/crawl/download_handlers.hpp"
#include "net/crawl/download_slots.hpp"
#include "net/crawl/headers.hpp"
#include "net/crawl/request.hpp"
#include "net/crawl/settings.hpp"
#include "net/crawl/size_limits.hpp"
#include "net/crawl/transfer_options.hpp"
#include "net/curl_handles.hpp"
#include "net/reply_body.hpp"
#include "net/reply_head.hpp"

namespace zanth_tessel::net::crawl {

class CrawlTransfer {
public:
    CrawlTransfer(Request request, const DownloadHandler& handler, const TransferOptions& options,
                  const Settings& settings, const SizeLimits& limits, DownloadSlots& slots);
    CrawlTransfer(const CrawlTransfer&) = delete;
    CrawlTransfer& operator=(const CrawlTransfer&) = delete;

    Request request;
    CurlEasy easy;
    CurlHeaderList headers;
    std::string body;
    Headers response_headers;
    std::size_t received = 0;
    bool too_big = false, checked_size = false;
    ReplyHead head{false};  // redirects are the engine's own: every 3xx head is final
    ReplyBody reply_body;   // undoes the body's chunked framing and content codings
    bool headers_too_large = false;
    bool informational = false;  // a 1xx head (an unasked 101) was followed by a stream, not a reply
    bool robots_cut = false;  // a robots.txt read up to the bytes that count
    // Set by the engine: whether a redirect reply to this request is followed; its body is then
    // read up to ReplyHead::kMaxRedirectBody bytes, and the rest not at all.
    std::function<bool(int status, const Headers& headers)> follows_redirect;
    bool redirect_cut = false;
    std::size_t redirect_skipped = 0;
    bool redirect_body = false;  // the body coming is such a redirect's
    DownloadSlots::Account account;  // its share of DOWNLOAD_HELD_BYTES_MAX
    std::string slot;
    std::string robots_netloc;  // set for a robots.txt fetch
    std::chrono::steady_clock::time_point started;
    char error[CURL_ERROR_SIZE] = {0};
    const DownloadHandler* handler = nullptr;
    std::exception_ptr failure;  // thrown while taking the reply in: the transfer ended there

    // The body's own fault once the transfer ended with `code`, as a failure's kind and message:
    // its chunked framing refused, its codings not undone or cut short. Nothing for a body
    // without fault.
    std::optional<std::pair<std::string, std::string>> body_fault(CURLcode code) const;

private:
    static size_t on_body(char* data, size_t size, size_t count, void* user) noexcept;
    static size_t on_header(char* data, size_t size, size_t count, void* user) noexcept;
    size_t take_body(char* data, size_t n);
    size_t take_header(const char* data, size_t n);
    bool take_decoded(std::string_view block);

    const SizeLimits& limits_;
    DownloadSlots& slots_;
};

}  // namespace zanth_tessel::net::crawl
