/*
 * Runs HTTP requests on pooled libcurl handles, with an optional cookie jar shared between them.
 * request() borrows a handle, configures it, performs the transfer, merges cookies, returns the
 * handle and then throws or builds the response; get() and post_json() go through it. The idle
 * handles and the jar have separate mutexes, and neither is held during a transfer, so requests
 * can run in parallel. Status codes are judged only afterwards, by check() or raise_for_status().
 */
#include "net/http_client.hpp"

#include <algorithm>

#include "net/cookie_lines.hpp"
#include "net/curl_handles.hpp"
#include "net/http_handle.hpp"
#include "net/request_credentials.hpp"
#include "net/request_setup.hpp"
#include "net/requests_errors.hpp"
#include "net/transfer.hpp"
#include "net/transfer_failure.hpp"
#include "support/cancellation.hpp"

namespace zanth_tessel::net {

// The comparison is exact and stored names are lower-case, so "Content-Type" finds nothing while
// "content-type" does. An absent header and an empty one look alike.
std::string HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (key == name) return value;
    return "";
}

std::string HttpResponse::joined_header(std::string_view name) const {
    std::string joined;
    bool first = true;
    for (const auto& [key, value] : headers)
        if (key == name) {
            // The flag, not an empty joined text, decides on the separator, so an empty first
            // value still counts: "" and "b" give ", b".
            if (!first) joined += ", ";
            joined += value;
            first = false;
        }
    return joined;
}

// libcurl is loaded by the first request, not here: a program may hold a client it never uses.
HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) {}

// Defined here because destroying the idle handles needs the complete Handle type, which the
// header only declares.
HttpClient::~HttpClient() = default;

std::unique_ptr<HttpClient::Handle> HttpClient::acquire() {
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            // The handle returned last is taken first, as its connections are the likeliest to be
            // still open.
            auto handle = std::move(idle_.back());
            idle_.pop_back();
            return handle;
        }
    }
    return std::make_unique<Handle>();
}

// The handle goes back as it is; request() clears it before the next use. The list is never
// trimmed, so it grows to the highest number of simultaneous requests.
void HttpClient::release(std::unique_ptr<Handle> handle) {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(handle));
}

std::vector<std::string> HttpClient::load_cookies(void* handle) {
    CURL* curl = static_cast<CURL*>(handle);
    // Erases what the handle still holds from earlier requests, so that only the shared jar's
    // cookies are sent.
    curl_library().easy_setopt(curl, CURLOPT_COOKIELIST, "ALL");
    std::lock_guard lock(cookie_mutex_);
    for (const auto& line : cookie_jar_) curl_library().easy_setopt(curl, CURLOPT_COOKIELIST, line.c_str());
    // The copy is made while the lock is held. It is the baseline store_cookies() compares with,
    // so it must match what was loaded.
    return cookie_jar_;
}

// Merges by comparing three states: sent, now and the shared jar. Say a=1 and b=1 were sent, this
// reply sets a=2 and another request has meanwhile stored b=2. Here b is unchanged since sending
// and is skipped, so the jar ends with a=2 and b=2.
void HttpClient::store_cookies(void* handle, const std::vector<std::string>& sent) {
    CURL* curl = static_cast<CURL*>(handle);
    curl_slist* list = nullptr;
    curl_library().easy_getinfo(curl, CURLINFO_COOKIELIST, &list);
    // libcurl hands this list over to the caller; owning it at once frees it even if copying the
    // lines throws.
    const CurlSlist owned(list);
    std::vector<std::string> now;
    for (curl_slist* item = list; item; item = item->next) now.emplace_back(item->data);

    auto find = [](std::vector<std::string>& lines, const std::string& key) {
        return std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return http::cookie_key(l) == key; });
    };
    std::lock_guard lock(cookie_mutex_);
    // Only what this request changed is merged, so concurrent requests do not undo each other.
    for (const auto& line : sent) {
        std::string key = http::cookie_key(line);
        bool kept = std::any_of(now.begin(), now.end(), [&](const std::string& l) { return http::cookie_key(l) == key; });
        if (kept) continue;
        // The cookie was sent but is gone from the handle, so it was deleted or expired during
        // this request. Another request may already have removed it from the jar.
        auto it = find(cookie_jar_, key);
        if (it != cookie_jar_.end()) cookie_jar_.erase(it);
    }
    for (const auto& line : now) {
        if (std::find(sent.begin(), sent.end(), line) != sent.end()) continue;
        auto it = find(cookie_jar_, http::cookie_key(line));
        if (it != cookie_jar_.end()) *it = line;
        else cookie_jar_.push_back(line);
    }
}

HttpResponse HttpClient::request(const HttpRequest& request) {
    bool requests_family = options_.errors == ErrorFamily::requests;
    const http::Target target = http::resolve(request, options_);

    // If anything throws before release(), the handle is destroyed instead of returning to the
    // pool in an unknown state.
    auto handle = acquire();
    if (options_.cookies) handle->renew();
    else curl_library().easy_reset(handle->curl());
    CURL* curl = handle->curl();
    http::Transfer transfer;
    transfer.curl = curl;
    transfer.url = target.url;
    // A sink is bounded only by the request's own max_bytes. In memory the smaller bound wins:
    // with the default of 256 MiB, a max_bytes of 1 GiB still stops at 256 MiB.
    transfer.max_body = request.sink ? request.max_bytes.value_or(SIZE_MAX)
                                     : std::min(options_.max_body_bytes, request.max_bytes.value_or(SIZE_MAX));
    // A request without a stop of its own stops with the work that made it (a host's call).
    transfer.stop = request.stop.stop_possible() ? request.stop : zanth_tessel::current_stop_token();
    transfer.sink = request.sink ? &*request.sink : nullptr;
    transfer.limits = limits(request);
    transfer.max_redirects = request.max_redirects.value_or(options_.max_redirects);
    transfer.max_header_bytes = options_.max_header_bytes;
    transfer.head = ReplyHead(options_.follow_redirects);
    // libcurl does not copy the header list, so it has to live until perform() has returned.
    CurlSlist headers;
    http::configure(curl, request, options_, target, transfer, headers);

    std::vector<std::string> sent_cookies;
    if (options_.cookies) {
        curl_library().easy_setopt(curl, CURLOPT_COOKIEFILE, "");  // the engine, without a file
        sent_cookies = load_cookies(curl);
    }
    CURLcode code = handle->perform(transfer);
    // A write error marked final_not_modified, with no stored exception, is a deliberate stop and
    // counts as success.
    if (code == CURLE_WRITE_ERROR && transfer.final_not_modified && !transfer.failure) code = CURLE_OK;
    curl_library().easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);  // the buffer ends with this call
    // Done before the failure checks, so cookies set along the way survive even when the request
    // then throws.
    if (options_.cookies) store_cookies(curl, sent_cookies);
    // A 101 that ended the transfer without a byte after it is as final as one with a stream.
    if (!transfer.cancelled && transfer.head.informational()) transfer.informational_final = true;
    bool coding_cut = !transfer.informational_final && http::finish_sink(code, transfer, request);

    if (transfer.failure || code != CURLE_OK || coding_cut || transfer.informational_final) {
        // A request that went out (on a new or a reused connection) timed out reading.
        long request_size = 0;
        // Must be read before release(), after which another thread may take and reset the handle.
        curl_library().easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &request_size);
        release(std::move(handle));
        // A stored exception goes first: it holds the actual cause, while libcurl's code would
        // only say that the transfer was stopped.
        if (transfer.failure) std::rethrow_exception(transfer.failure);
        http::throw_failure(code, transfer, request, requests_family, request_size > 0 || transfer.idle_expired);
    }
    HttpResponse response = http::head_of(transfer);
    response.body = std::move(transfer.body);
    response.headers = std::move(transfer.headers);
    // The excerpt is cut from response.body, so this has to follow the move of the body above.
    if (!response.ok()) response.error_excerpt = http::error_excerpt(response.body, request, http::jar_values_for(sent_cookies, request.url));
    release(std::move(handle));
    return response;
}

HttpResponse HttpClient::get(const std::string& url, Headers headers) {
    HttpRequest request;
    request.url = url;
    request.headers = std::move(headers);
    // The local variable hides the method of the same name, hence the explicit this.
    return this->request(request);
}

HttpResponse HttpClient::post_json(const std::string& url, const std::string& json, Headers headers) {
    headers.emplace_back("Content-Type", "application/json");
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = std::move(headers);
    request.body = json;
    return this->request(request);
}

// Returns the reference it was given, so it can wrap a call. With a temporary argument the result
// is valid only within that full expression.
const HttpResponse& HttpClient::check(const HttpResponse& response) {
    if (response.ok()) return response;
    const std::string& excerpt = response.error_excerpt;
    throw HTTPStatusError("HTTP " + std::to_string(response.status) + " from " + response.url +
                              (excerpt.empty() ? "" : ": " + excerpt),
                          response.status, response.body);
}

TransferLimits HttpClient::limits(const HttpRequest& request) const {
    TransferLimits limits;
    // An explicit 0 in the request switches the deadline off, even when the client has a default;
    // only an unset value takes the default.
    double whole = request.timeout ? *request.timeout : options_.timeout;
    if (whole > 0) limits.timeout = whole;
    limits.idle_timeout = request.idle_timeout;
    if (!limits.timeout) {
        // Without a deadline, silence and a trickle are what could hold a call for ever.
        if (!limits.idle_timeout && options_.idle_timeout > 0) limits.idle_timeout = options_.idle_timeout;
        if (options_.min_rate > 0 && options_.rate_window > 0) {
            limits.min_rate = options_.min_rate;
            // The window is stretched to the idle limit, so a pause that limit allows does not
            // fail the rate check first: idle 120 with a window of 60 gives 120.
            limits.rate_window = std::max(options_.rate_window, limits.idle_timeout.value_or(0));
        }
    }
    // requests' time-out limits connecting too; otherwise the connect limit, within the deadline.
    limits.connect_timeout = options_.connect_timeout > 0 ? options_.connect_timeout : 10.0;
    // The request's idle limit wins over both others: idle 3 gives 3. Without it, a deadline of 5
    // and a connect limit of 10 give 5.
    if (request.idle_timeout) limits.connect_timeout = *request.idle_timeout;
    else if (limits.timeout) limits.connect_timeout = std::min(*limits.timeout, limits.connect_timeout);
    return limits;
}

namespace requests {

// Only 400 to 599 throws, so a 304 passes here although check() rejects it. A 404 reads "404
// Client Error: Not Found for url: " and then the URL.
void raise_for_status(const HttpResponse& response) {
    const char* side = nullptr;
    if (response.status >= 400 && response.status < 500) side = "Client";
    else if (response.status >= 500 && response.status < 600) side = "Server";
    if (!side) return;
    throw HTTPError(std::to_string(response.status) + " " + side + " Error: " + response.reason +
                        " for url: " + response.url,
                    response);
}

}  // namespace requests

}  // namespace zanth_tessel::net
