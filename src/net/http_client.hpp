#pragma once
// HttpClient: an HTTP session on libcurl. It reuses connections between requests, allows only
// http and https (also on redirects), always verifies TLS peers and host names, and never puts a
// credential into an error message: URLs are shown redacted and headers never.
//
// request() returns every reply whatever its status; check() turns a non-2xx reply into
// HTTPStatusError. Transport failures throw ConnectError, ConnectTimeout, ReadTimeout or
// TransportError (net/http_errors.hpp). One client may be used from several threads.
//
// No request waits without a limit: connecting is always bounded, and a request without a
// whole-request limit gets an idle limit and a least transfer rate (HttpClientOptions).
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "net/http_errors.hpp"

namespace zanth_tessel::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse;

// Where a streamed body goes. open() is called once, when the final reply is known to have a
// status below 400 (an error body is kept in HttpResponse::body instead); write() then receives
// the decoded body in pieces of `buffer_size` bytes (the last one shorter), never empty. An
// exception thrown by either ends the transfer and reaches the caller of request().
struct BodySink {
    std::function<void(const HttpResponse& head)> open;
    std::function<void(std::string_view piece)> write;
    std::size_t buffer_size = 65536;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::string body;
    // Whole-request time-out in seconds (0: none); the client's default when unset.
    std::optional<double> timeout;
    // A stop request wakes the transfer at once; the call then throws CancelledError.
    std::stop_token stop{};

    // Limits connecting and each wait for data (idle time), in seconds; unset: the client's
    // idle_timeout when the request has no whole-request limit.
    std::optional<double> idle_timeout{};
    // Streams the body there instead of into HttpResponse::body.
    std::optional<BodySink> sink{};
    // Upper bound on the decoded body; the client's max_body_bytes applies to in-memory bodies.
    std::optional<std::size_t> max_bytes{};
    // The Accept-Encoding to send; unset: every coding libcurl can undo. The body is decoded
    // whatever the server sends.
    std::optional<std::string> accept_encoding{};
    // CA certificates to verify the server against instead of the default store: a file (one
    // bundle) or a folder (hashed certificate files). Unset: the client's ca_file, else the
    // system store. Verification itself is never off; a path that names nothing is an OSError.
    std::string ca_file{};
    // The most redirects to follow; the client's max_redirects when unset.
    std::optional<long> max_redirects{};
    // Scheme ("http", "https" or "all") to proxy URL; the request URL's scheme picks one.
    Headers proxies{};
    // Further secrets of the request (say, one sent in its body) that must never appear in a
    // message; its credential headers, URL user info and credential query values always count.
    std::vector<std::string> secrets{};
};

struct HttpResponse {
    long status = 0;
    std::string reason;  // the status line's reason phrase
    std::string body;
    Headers headers;  // names lower-cased, in arrival order
    std::string url;  // the final URL after redirects, redacted
    // For a reply outside 2xx: the start of its body (300 bytes at most) with the request's
    // credentials removed, the only part of an error body a message or a log may show.
    std::string error_excerpt;

    bool ok() const { return status >= 200 && status < 300; }
    // The first header of that (lower-case) name, or "".
    std::string header(std::string_view name) const;
    // Every header of that (lower-case) name, joined with ", " as requests shows repeated
    // headers; "" when there is none.
    std::string joined_header(std::string_view name) const;
};

// Which family of exception kinds transport failures are reported in: httpx's
// (net/http_errors.hpp) or requests' (net/requests_errors.hpp).
enum class ErrorFamily { httpx, requests };

struct HttpClientOptions {
    double timeout = 30.0;          // seconds, whole request; 0: no whole-request limit
    double connect_timeout = 10.0;  // seconds
    // The guards of a request without a whole-request limit: the longest wait for data, in
    // seconds (the request's own idle_timeout replaces it), and a least rate: fewer than
    // `min_rate` bytes a second, on average over a window of `rate_window` seconds (never shorter
    // than the idle limit in force), fails the transfer as a read time-out. 0 turns one off.
    double idle_timeout = 60.0;
    double min_rate = 1024.0;
    double rate_window = 60.0;
    bool follow_redirects = true;
    long max_redirects = 10;
    std::string user_agent = "zanth-tessel/0.1";
    // Upper bound on a reply body; a larger one fails with TransportError.
    std::size_t max_body_bytes = 256u << 20;
    // Upper bound on the bytes of one reply's head and trailers together; a reply that sends
    // more (say, trailer lines without end) fails with "headers too large".
    std::size_t max_header_bytes = 300u << 10;
    ErrorFamily errors = ErrorFamily::httpx;
    // Speak HTTP/1.1 only.
    bool http11 = false;
    // The CA file or folder of every request that names none of its own; empty: the system store.
    std::string ca_file{};
    // Keep a cookie jar for the session: cookies the server sets (also on redirects) go back with
    // later requests to the hosts and paths they belong to.
    bool cookies = false;
};

// The limits one request runs under, as the client resolves them; unset or 0: none.
struct TransferLimits {
    double connect_timeout = 0;
    std::optional<double> timeout;  // the whole request
    std::optional<double> idle_timeout;
    double min_rate = 0;  // bytes per second, averaged over rate_window seconds
    double rate_window = 0;
};

// `text` (say, an error body a server echoed) with every credential of `request` replaced by
// "***": its credential headers, URL user info, credential query values and `secrets`, each also
// in its percent-encoded forms. One shorter than 8 bytes goes only where no letter or digit
// continues it on either side, so that "a" leaves "password" whole.
std::string remove_credentials(std::string text, const HttpRequest& request);

class HttpClient {
public:
    explicit HttpClient(HttpClientOptions options = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    HttpResponse request(const HttpRequest& request);
    HttpResponse get(const std::string& url, Headers headers = {});
    HttpResponse post_json(const std::string& url, const std::string& json, Headers headers = {});

    // Throws HTTPStatusError for a reply outside 2xx: "HTTP <status> from <redacted URL>: <error
    // excerpt>".
    static const HttpResponse& check(const HttpResponse& response);

    const HttpClientOptions& options() const { return options_; }
    // The limits `request` would run under.
    TransferLimits limits(const HttpRequest& request) const;

private:
    struct Handle;
    std::unique_ptr<Handle> acquire();
    void release(std::unique_ptr<Handle> handle);

    // The session's cookies as libcurl's cookie-file lines; each request's handle is loaded
    // from them and what the request changed is merged back.
    std::vector<std::string> load_cookies(void* curl);
    void store_cookies(void* curl, const std::vector<std::string>& sent);

    HttpClientOptions options_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Handle>> idle_;
    std::mutex cookie_mutex_;
    std::vector<std::string> cookie_jar_;
};

}  // namespace zanth_tessel::net
