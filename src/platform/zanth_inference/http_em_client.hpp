#pragma once
// HttpEMClient: the HTTP side every provider invoker shares: one session, JSON requests,
// retries of transient failures (connection, time-out, 408/429/5xx) with back-off and jitter,
// and errors that name the provider and the redacted endpoint, never the key.
#include <memory>
#include <string>

#include "net/http_client.hpp"
#include "net/retry.hpp"
#include "support/kwargs.hpp"
#include "support/value.hpp"

namespace zanth_inference {

class HttpEMClient {
public:
    // Reads "timeout" (seconds, default 30) and "max_retries" (attempts in all, default 3).
    HttpEMClient(std::string provider, const zanth_tessel::Kwargs& kwargs);

    // POSTs `body` as JSON and returns the parsed reply; HTTPStatusError for a non-2xx reply
    // after retries, ValueError for a reply that is not JSON.
    zanth_tessel::Value post(const std::string& url, const zanth_tessel::Value& body,
                             const zanth_tessel::net::Headers& headers);

    // ValueError "<provider> embedding reply: <what>" for a malformed reply.
    [[noreturn]] void malformed(const std::string& what) const;
    const std::string& provider() const { return provider_; }

private:
    std::string provider_;
    std::shared_ptr<zanth_tessel::net::HttpClient> http_;
    zanth_tessel::net::RetryPolicy retry_;
};

// Reads one embedding array of numbers; ValueError through `client` otherwise.
std::vector<float> read_embedding(const zanth_tessel::Value& array, const HttpEMClient& client);

}  // namespace zanth_inference
