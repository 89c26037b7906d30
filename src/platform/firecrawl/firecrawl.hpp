#pragma once
// A client of the Firecrawl service's public v2 API: POST {api_url}/v2/scrape with a bearer key,
// {"url": URL, <options camelCased>}; the reply {"success": true, "data": {...}} gives the scrape
// result. A refused request or {"success": false} is FirecrawlError(status, message).
#include <string>

#include "net/http_client.hpp"
#include "support/errors.hpp"
#include "support/value.hpp"

namespace firecrawl {

using zanth_tessel::Value;

inline constexpr const char* DEFAULT_API_URL = "https://api.firecrawl.dev";
// Seconds a scrape may take in all when its options give no "timeout".
inline constexpr double DEFAULT_REQUEST_TIMEOUT = 120.0;

class FirecrawlError : public zanth_tessel::Exception {
public:
    FirecrawlError(long status, const std::string& message)
        : Exception("Firecrawl request failed (" + std::to_string(status) + "): " + message), status_(status) {}
    const char* kind() const noexcept override { return "FirecrawlError"; }
    long status() const noexcept { return status_; }

private:
    long status_;
};

// "only_main_content" -> "onlyMainContent"; a name without "_" stays as it is.
std::string camel_case(const std::string& name);

class Firecrawl {
public:
    // `max_body_bytes` bounds a reply held in memory.
    explicit Firecrawl(std::string api_key, std::string api_url = DEFAULT_API_URL,
                       std::size_t max_body_bytes = std::size_t{256} << 20);

    // The scrape result of `url` (the reply's "data", wire keys kept) with the given options
    // (an object; top-level names camelCased, values sent unchanged). The call waits at most
    // twice the scrape's own "timeout" option (milliseconds, the service's limit), or
    // DEFAULT_REQUEST_TIMEOUT seconds without one.
    Value scrape(const std::string& url, const Value& options);

    const std::string& api_url() const { return api_url_; }
    // The limits a scrape with these options runs under.
    zanth_tessel::net::TransferLimits limits(const Value& options) const;

private:
    std::string api_key_;
    std::string api_url_;
    zanth_tessel::net::HttpClient http_;
};

}  // namespace firecrawl
