#pragma once
// Transfer: what one request's libcurl callbacks see and decide. The header callback sorts the
// reply's lines and keeps its head; the body callback undoes the chunked framing and the content
// codings, counts the body against its limit and keeps it or streams it into the request's sink.
#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <stop_token>
#include <string>

#include "net/reply_body.hpp"
#include "net/curl_library.hpp"
#include "net/http_client.hpp"
#include "net/reply_head.hpp"

namespace zanth_tessel::net::http {

using Clock = std::chrono::steady_clock;

// Where the transfer stood when it failed: requests reports a stall or a break differently
// before and after the reply's head.
enum class Phase { connecting, awaiting_head, reading_body };

struct Transfer {
    CURL* curl = nullptr;
    std::string url;
    std::string body;
    Headers headers;
    std::string reason;
    std::size_t max_body = 0;
    bool too_large = false;
    std::stop_token stop;
    bool cancelled = false;

    const BodySink* sink = nullptr;
    bool sink_open = false;
    std::string pending;  // body bytes not yet handed to the sink
    std::size_t received = 0;
    std::exception_ptr failure;  // thrown by the sink

    TransferLimits limits;
    Clock::time_point last_activity = Clock::now();
    std::size_t header_bytes = 0;
    ReplyHead head{true};  // the current reply's head: its bytes with the trailers, length, codings
    std::size_t max_header_bytes = 0;
    bool headers_too_large = false;
    bool informational_final = false;  // a 1xx reply (an unasked 101) was the last one
    char error[CURL_ERROR_SIZE] = {0};  // libcurl's own words on a failure
    curl_off_t uploaded = 0;
    bool request_sent = false;
    bool head_seen = false;
    bool body_started = false;
    bool idle_expired = false;
    bool too_slow = false;  // below the least rate
    Phase idle_phase = Phase::connecting;
    Clock::time_point window_start{};
    std::size_t window_moved = 0;
    long max_redirects = 0;
    // The skipped bodies of followed redirects: those before the current head, and the one now
    // coming (libcurl's count of it), which the least rate counts too.
    std::size_t skipped_before = 0;
    std::size_t skipping = 0;
    bool redirect_too_large = false;
    ReplyBody reply_body;  // undoes the current body's chunked framing and codings
    bool final_not_modified = false;  // a 304 naming a Location ended the transfer at its head

    // Bytes moved either way so far: what the least rate counts.
    std::size_t moved() const {
        return received + header_bytes + skipped_before + skipping + static_cast<std::size_t>(uploaded);
    }
    // The reply's codings as its header listed them, for messages.
    std::string coding() const { return head.coding_list(); }
};

// The reply's status, reason, headers and final URL (redacted), without its body.
HttpResponse head_of(Transfer& t);

// libcurl's write and header callbacks; `user` is the Transfer.
size_t on_body(char* data, size_t size, size_t count, void* user) noexcept;
size_t on_header(char* data, size_t size, size_t count, void* user) noexcept;

// Hands the sink what is left once a transfer ended; true when a coded body ended before its
// stream did (no body then: its tail is not handed on).
bool finish_sink(CURLcode code, Transfer& transfer, const HttpRequest& request);

}  // namespace zanth_tessel::net::http
