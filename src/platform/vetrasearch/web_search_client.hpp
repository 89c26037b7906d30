#pragma once
// Stand-in for the web-search service's SDK: a page request record and a client that signs in
// with an access token and fetches one page. Wire protocol (docs/downloaders.md):
//   POST {base_url}/auth/token  {"token": T}                  -> {"access_token": A, ...}
//   POST {base_url}/web/page    Authorization: Bearer A,
//                               {"source", "return_html", "json_schema"} -> the payload (any JSON)
// Failures are the httpx kinds of net/http_errors.hpp: HTTPStatusError for a non-2xx reply,
// ConnectError, and the TimeoutException kinds.
#include <optional>
#include <string>

#include "net/http_client.hpp"
#include "support/value.hpp"

namespace vetrasearch {

using zanth_tessel::Value;

struct GetWebPageRequest {
    std::string source;
    bool return_html = false;
    Value json_schema = nullptr;  // a JSON Schema object, or null

    // Validates as the SDK's record does: source a non-empty string, return_html a boolean,
    // json_schema an object or null (ValidationError naming each failing field).
    static GetWebPageRequest make(const Value& source, const Value& return_html, const Value& json_schema);
    Value to_json() const;
};

class WebSearchClient {
public:
    // `max_body_bytes` bounds a reply held in memory.
    explicit WebSearchClient(std::string base_url, std::size_t max_body_bytes = std::size_t{256} << 20);

    // Exchanges the service token for an access token kept by this client. `timeout` as for
    // fetch_web_page().
    void authenticate(const std::string& token, std::optional<double> timeout = std::nullopt);
    // The service's payload for the page; `timeout` limits connecting and each wait for data
    // (none: the HTTP client's default limits). Requires authenticate() first (RuntimeError).
    Value fetch_web_page(const GetWebPageRequest& request, std::optional<double> timeout = std::nullopt);
    // The limits a call with that `timeout` runs under.
    zanth_tessel::net::TransferLimits limits(std::optional<double> timeout = std::nullopt) const;

private:
    std::string base_url_;
    std::string access_token_;
    zanth_tessel::net::HttpClient http_;
};

}  // namespace vetrasearch
