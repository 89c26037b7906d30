#pragma once
// HttpClient: an HTTP session on libcurl. It reuses connections between requests, allows only
// http and https (also on redirects), always verifies TLS peers and host names, and never puts a
// credential into an error message: URLs are shown redacted and headers never.
//
// request() returns every reply whatever its status; check() turns a non-2xx reply into
// HTTPStatusError. Transport failures throw ConnectError, ConnectTimeout, ReadTimeout or
// TransportError (net/http_errors.hpp). One client may be used from several threads.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/http_errors.hpp"

namespace zanth_tessel::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::string body;
    // Whole-request time-out in seconds; the client's default when unset.
    std::optional<double> timeout;
};

struct HttpResponse {
    long status = 0;
    std::string body;
    Headers headers;  // names lower-cased, in arrival order
    std::string url;  // the final URL after redirects, redacted

    bool ok() const { return status >= 200 && status < 300; }
    // The first header of that (lower-case) name, or "".
    std::string header(std::string_view name) const;
};

struct HttpClientOptions {
    double timeout = 30.0;          // seconds, whole request
    double connect_timeout = 10.0;  // seconds
    bool follow_redirects = true;
    long max_redirects = 10;
    std::string user_agent = "zanth-tessel/0.1";
    // Upper bound on a reply body; a larger one fails with TransportError.
    std::size_t max_body_bytes = 256u << 20;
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

    HttpClientOptions options_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Handle>> idle_;
};

}  // namespace zanth_tessel::net
