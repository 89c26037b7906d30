#pragma once
// Download handlers, chosen per URL scheme by the Python names in DOWNLOAD_HANDLERS. The plain
// handler sends the request itself; the Zyte API handler sends it through the scraping service
// (POST {ZYTE_API_URL}extract) and turns the service's answer into the page's response.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "net/crawl/headers.hpp"
#include "net/crawl/request.hpp"
#include "net/crawl/settings.hpp"

namespace zanth_tessel::net::crawl {

class DownloadHandler {
public:
    struct Setup {
        std::string url;
        std::string method;
        std::string body;
        Headers headers;
        std::string userpwd;  // Basic credentials, "user:password"
    };
    struct Outcome {
        int status = 0;
        Headers headers;
        std::string body;
        std::string url;  // the page's URL when it differs from the request's
        std::optional<std::pair<std::string, std::string>> failure;  // kind, message
        bool retryable = false;
        bool fatal = false;  // the crawl cannot go on (refused credentials)
    };
    virtual ~DownloadHandler() = default;
    virtual Setup prepare(const Request& request, const Settings& settings) const;
    virtual Outcome finish(const Request& request, int status, Headers headers, std::string body) const;
};

class ZyteApiHandler : public DownloadHandler {
public:
    // Reads ZYTE_API_KEY (empty: the ZYTE_API_KEY environment variable), ZYTE_API_URL (default
    // https://api.zyte.com/v1/; plain http only for a loopback host, else ValueError) and
    // ZYTE_API_EXPERIMENTAL_COOKIES_ENABLED.
    explicit ZyteApiHandler(const Settings& settings);
    Setup prepare(const Request& request, const Settings& settings) const override;
    Outcome finish(const Request& request, int status, Headers headers, std::string body) const override;

private:
    std::string endpoint_;
    std::string key_;
    bool cookies_ = false;
};

class HandlerTable {
public:
    // NotImplementedError for a handler name this build does not have, ValueError for a bad Zyte
    // API address.
    static HandlerTable from_settings(const Settings& settings);

    const DownloadHandler& plain() const { return *plain_; }
    // The handler of the request's scheme; nullptr when the scheme is switched off (null).
    const DownloadHandler* for_request(const Request& request) const;
    // True when the browser handler serves the request's scheme and its meta asks for the
    // browser ("playwright"); other requests of that scheme are fetched plainly.
    bool browser_for(const Request& request) const;
    bool uses_browser() const { return http_browser_ || https_browser_; }

private:
    bool http_browser_ = false;
    bool https_browser_ = false;
    std::shared_ptr<DownloadHandler> plain_;
    std::shared_ptr<DownloadHandler> http_;
    std::shared_ptr<DownloadHandler> https_;
};

}  // namespace zanth_tessel::net::crawl
