/*
 * Turns an invoker's settings into options for the shared JSON client, forwards its POSTs, and
 * converts reply arrays into float vectors.
 */
#include "platform/zanth_inference/http_em_client.hpp"

#include "platform/zanth_inference/settings.hpp"
#include "support/errors.hpp"

namespace zanth_inference {

namespace {
JsonHttpOptions options_from(const zanth_tessel::Kwargs& kwargs) {
    JsonHttpOptions options;
    options.timeout = settings::number(kwargs, "timeout", 30.0);
    // The setting counts attempts, not repeats: 3 means one call and up to two retries, and 0 or
    // less still means one call.
    options.attempts = static_cast<int>(std::max(1L, settings::integer(kwargs, "max_retries", 3)));
    return options;
}
}  // namespace

using zanth_tessel::Value;

HttpEMClient::HttpEMClient(std::string provider, const zanth_tessel::Kwargs& kwargs)
    : client_(std::move(provider), "embedding", options_from(kwargs)) {}

Value HttpEMClient::post(const std::string& url, const Value& body, const zanth_tessel::net::Headers& headers) {
    return client_.post(url, body, headers);
}

std::vector<float> read_embedding(const Value& array, const HttpEMClient& client) {
    // An empty array is refused too, so callers never receive a vector without components.
    if (!array.is_array() || array.empty()) client.malformed("an embedding is not a non-empty array");
    std::vector<float> out;
    out.reserve(array.size());
    for (const auto& x : array) {
        if (!x.is_number()) client.malformed("an embedding holds a value that is not a number");
        out.push_back(x.get<float>());
    }
    return out;
}

}  // namespace zanth_inference
