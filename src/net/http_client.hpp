#pragma once
// HttpClient: an HTTP session on libcurl. It reuses connections between requests, allows only
// http and https (also on redirects), always verifies TLS peers and host names, and never puts a
// credential into an error message: URLs are shown redacted and headers never.
//
// request() returns every reply whatever its status; check() turns a non-2xx reply into
// HTTPStatusError. Transport failures throw ConnectError, ConnectTimeout, ReadTimeout or
// TransportError (net/http_errors.hpp). One client may be used from several threads.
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
    // Whole-request time-out in seconds; the client's default when unset.
    std::optional<double> timeout;
    // A stop request aborts the transfer within about 100 ms and throws CancelledError.
    std::stop_token stop{};

    // Limits connecting and each wait for data (idle time), in seconds; unset: none of ours.
    std::optional<double> idle_timeout{};
    // Streams the body there instead of into HttpResponse::body.
    std::optional<BodySink> sink{};
    // Upper bound on the decoded body; the client's max_body_bytes applies to in-memory bodies.
    std::optional<std::size_t> max_bytes{};
    // The Accept-Encoding to send; unset: every coding libcurl can undo. The body is decoded
    // whatever the server sends.
    std::optional<std::string> accept_encoding{};
    // A file of CA certificates to verify the server against instead of the default store.
    std::string ca_file{};
    // Scheme ("http", "https" or "all") to proxy URL; the request URL's scheme picks one.
    Headers proxies{};
};

struct HttpResponse {
    long status = 0;
    std::string reason;  // the status line's reason phrase
    std::string body;
    Headers headers;  // names lower-cased, in arrival order
    std::string url;  // the final URL after redirects, redacted

    bool ok() const { return status >= 200 && status < 300; }
    // The first header of that (lower-case) name, or "".
    std::string header(std::string_view name) const;
};

// Which family of exception kinds transport failures are reported in: httpx's
// (net/http_errors.hpp) or requests' (net/requests_errors.hpp).
enum class ErrorFamily { httpx, requests };

struct HttpClientOptions {
    double timeout = 30.0;          // seconds, whole request; 0: no whole-request limit
    double connect_timeout = 10.0;  // seconds
    bool follow_redirects = true;
    long max_redirects = 10;
    std::string user_agent = "zanth-tessel/0.1";
    // Upper bound on a reply body; a larger one fails with TransportError.
    std::size_t max_body_bytes = 256u << 20;
    ErrorFamily errors = ErrorFamily::httpx;
    // Speak HTTP/1.1 only.
    bool http11 = false;
    // Keep a cookie jar for the session: cookies the server sets (also on redirects) go back with
    // later requests to the hosts and paths they belong to.
    bool cookies = false;
};

class HttpClient {
public:
    explicit HttpClient(HttpClientOptions options = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    HttpResponse request(const HttpRequest& request);
    HttpResponse get(const std::string& url, Headers headers = {});
    HttpResponse post_json(const std::string& url, const std::string& json, Headers headers = {});

    // Throws HTTPStatusError for a reply outside 2xx: "HTTP <status> from <redacted URL>: <body
    // start>".
    static const HttpResponse& check(const HttpResponse& response);

    const HttpClientOptions& options() const { return options_; }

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
