#pragma once
// HttpEMClient: the HTTP side every embedding invoker shares, on the JSON-over-HTTP path of all
// provider clients (json_http_client.hpp): one session, retries of transient failures
// (connection, time-out, 408/429/5xx) with back-off and jitter, and errors that name the provider
// and the status, never the key or the body.
#include <string>

#include "platform/zanth_inference/json_http_client.hpp"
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
    [[noreturn]] void malformed(const std::string& what) const { client_.malformed(what); }
    const std::string& provider() const { return client_.provider(); }

private:
    JsonHttpClient client_;
};

// Reads one embedding array of numbers; ValueError through `client` otherwise.
std::vector<float> read_embedding(const zanth_tessel::Value& array, const HttpEMClient& client);

}  // namespace zanth_inference
