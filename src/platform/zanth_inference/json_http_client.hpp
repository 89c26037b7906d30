#pragma once
// JsonHttpClient: the one JSON-over-HTTP path of every provider client (embeddings and chat). It
// POSTs a JSON body, retries transient failures (connection failures, time-outs, 408, 429 and
// 5xx; a Retry-After header is honoured up to the maximum delay) with exponential back-off and
// optional jitter, and reads the reply with a size and nesting bound.
//
// Errors never carry a header, a key or a body (request bodies hold document text): a final error
// status is an HTTPStatusError "<provider> <purpose> request failed with HTTP <status>: <the
// provider's own message, at most 200 characters>", with an empty body(); a reply that cannot be
// read is a ValueError "<provider> <purpose> reply: <what>". A stop request ends the call with
// CancelledError, also while waiting between attempts. One client may serve many threads.
#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "net/http_client.hpp"
#include "support/value.hpp"

namespace zanth_inference {

struct JsonHttpOptions {
    double timeout = 30.0;          // seconds per attempt
    int attempts = 3;               // attempts in all, the first included
    double base_delay = 0.5;        // seconds before the second attempt
    double max_delay = 30.0;        // seconds, the longest wait (a Retry-After included)
    bool jitter = true;             // draw each back-off from [0, bound]
    std::size_t max_body_bytes = 32u << 20;
    int max_depth = 64;             // nesting of the reply
    // Which transient failures are retried; unset: all of them.
    std::function<bool(const std::exception&)> retry_on;
    // How to wait between attempts (tests); an interruptible sleep when unset.
    std::function<void(double seconds)> sleep;
};

class JsonHttpClient {
public:
    // `purpose` names the kind of request in errors ("embedding", "chat").
    JsonHttpClient(std::string provider, std::string purpose, JsonHttpOptions options = {});

    zanth_tessel::Value post(const std::string& url, const zanth_tessel::Value& body,
                             const zanth_tessel::net::Headers& headers, std::stop_token stop = {}) const;

    // ValueError "<provider> <purpose> reply: <what>".
    [[noreturn]] void malformed(const std::string& what) const;
    const std::string& provider() const { return provider_; }
    const JsonHttpOptions& options() const { return options_; }

private:
    zanth_tessel::net::HttpResponse attempt(const std::string& url, const std::string& body,
                                            const zanth_tessel::net::Headers& headers, std::stop_token stop) const;
    [[noreturn]] void status_error(const zanth_tessel::net::HttpResponse& reply,
                                   const zanth_tessel::net::Headers& headers) const;
    void wait(double seconds, std::stop_token stop) const;

    std::string provider_;
    std::string purpose_;
    JsonHttpOptions options_;
    std::shared_ptr<zanth_tessel::net::HttpClient> http_;
};

// The provider's own message in an error reply ({"error": {"message": ...}}, {"error": "..."} or
// {"message": ...}), cut to `limit` characters; "" when there is none.
std::string provider_message(const std::string& body, std::size_t limit = 200);

}  // namespace zanth_inference
