#pragma once
// PlaywrightDownloader: one web page rendered by a real Chromium (net/browser) and saved as a
// page record. Every download starts its own browser and shuts it down before returning;
// navigation is retried with exponential back-off unless the failure cannot be mended by
// another try.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zanth_tessel/downloader/base_downloader.hpp"

namespace zanth_tessel::logging {
class Logger;
}

namespace zanth_tessel::net::browser {
class Browser;
class BrowserContext;
class Page;
}  // namespace zanth_tessel::net::browser

namespace zanth_tessel::downloader::html {

namespace playwright_downloader {
inline constexpr int DEFAULT_TIMEOUT = 5000;  // milliseconds
inline constexpr std::string_view DEFAULT_WAIT_UNTIL = "networkidle";
inline constexpr int DEFAULT_MAX_RETRIES = 2;
inline constexpr double DEFAULT_BACKOFF_FACTOR = 1;
inline constexpr std::array<std::string_view, 9> NON_RETRYABLE_ERROR_PATTERNS = {
    "net::ERR_NAME_NOT_RESOLVED", "net::ERR_CONNECTION_REFUSED", "net::ERR_BLOCKED_BY_CLIENT",
    "net::ERR_CERT_",             "net::ERR_SSL_",               "net::ERR_ABORTED",
    "net::ERR_INVALID_URL",       "net::ERR_UNSAFE_PORT",        "net::ERR_UNSAFE_REDIRECT",
};
}  // namespace playwright_downloader

// The browser objects of one download call, made in this order and released in reverse.
struct PlaywrightResources {
    std::shared_ptr<net::browser::Browser> browser;
    std::shared_ptr<net::browser::BrowserContext> context;
    std::shared_ptr<net::browser::Page> page;
};

class PlaywrightDownloader : public BaseDownloader {
public:
    explicit PlaywrightDownloader(bool headless = true, int timeout = playwright_downloader::DEFAULT_TIMEOUT,
                                  std::string wait_until = std::string(playwright_downloader::DEFAULT_WAIT_UNTIL),
                                  std::optional<std::string> user_agent = std::nullopt,
                                  int max_retries = playwright_downloader::DEFAULT_MAX_RETRIES,
                                  double backoff_factor = playwright_downloader::DEFAULT_BACKOFF_FACTOR);
    ~PlaywrightDownloader() override;

    // Options: "wait_for_selector" (a CSS selector to wait for), "wait_timeout" (ms).
    std::vector<std::string> download(const std::string& source, const std::string& output,
                                      const Kwargs& kwargs = {}) override;

    std::string class_name() const override { return "PlaywrightDownloader"; }
    Value settings() const override;

    // Read anew by every call; the host may change them between calls.
    bool headless;
    int timeout;  // navigation time-out, ms (0: none)
    std::string wait_until;
    std::optional<std::string> user_agent;
    int max_retries;
    double backoff_factor;

protected:
    // ValueError for an empty source, one without scheme or network location, or one that is
    // not http or https.
    void validate_source_url(const std::string& source) const;
    // Releases what it had started when a later step fails.
    virtual PlaywrightResources setup_playwright();
    std::string navigate_and_get_content_with_retry(const std::string& source, PlaywrightResources& resources,
                                                    int max_retries, const std::optional<std::string>& wait_for_selector,
                                                    const std::optional<long>& wait_timeout);
    virtual std::string navigate_and_get_content(const std::string& source, PlaywrightResources& resources,
                                                 const std::optional<std::string>& wait_for_selector,
                                                 const std::optional<long>& wait_timeout);
    bool is_non_retryable_playwright_error(const std::exception& error) const;
    std::string save_content_to_json(const std::string& source, const std::string& html_content,
                                     const std::string& output) const;
    Value convert_to_dict(const std::string& url, const std::string& html_content) const;
    void cleanup_file_on_error(const std::optional<std::string>& saved_path) const;
    virtual void cleanup_playwright_resources(PlaywrightResources& resources) const;
    // The back-off wait (a hook for tests).
    virtual void sleep(double seconds) const;

    zanth_tessel::logging::Logger& logger() const { return *logger_; }

private:
    std::shared_ptr<zanth_tessel::logging::Logger> logger_;
};

}  // namespace zanth_tessel::downloader::html
