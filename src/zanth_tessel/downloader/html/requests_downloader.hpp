#pragma once
// RequestsDownloader: one web page by a plain GET, saved unrendered as a page record. One HTTP
// session serves every call (connections and cookies kept); retries happen inside it, under
// urllib3's Retry policy (total = max_retries, statuses 429 and 5xx but 501, GET and HEAD, back-off
// factor 1). A call whose `max_retries` differs rebuilds the session for good.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "net/http_client.hpp"
#include "net/retry.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "zanth_tessel/downloader/base_downloader.hpp"

namespace zanth_tessel::downloader::html {

using Proxies = std::map<std::string, std::string>;

class RequestsDownloader : public BaseDownloader {
public:
    // `max_body_bytes` bounds the page body held in memory.
    explicit RequestsDownloader(int max_retries = 3, std::optional<double> timeout = std::nullopt,
                                std::optional<Proxies> proxies = std::nullopt,
                                std::size_t max_body_bytes = std::size_t{256} << 20);

    // Options: "timeout" (seconds or null), "max_retries", "proxies" (scheme -> URL, or null).
    std::vector<std::string> download(const std::string& source, const std::string& output,
                                      const Kwargs& kwargs = {}) override;

    // The page record: "element_metadata" then "content", the page decoded by its byte-order mark, the reply's `content_type` charset, its <meta>,
    // else the web's default (loader::PageText).
    Value convert_to_json(const std::string& url, std::string html_content, std::string_view content_type = {}) const;

    int max_retries() const;
    std::optional<double> timeout() const { return timeout_; }
    const std::optional<Proxies>& proxies() const { return proxies_; }
    // The current session; a new object after a call with a differing max_retries.
    std::shared_ptr<const net::HttpClient> session() const;
    // Replaces the policy's waits (tests); seconds.
    void set_sleep(std::function<void(double)> sleep);

    std::string class_name() const override { return "RequestsDownloader"; }
    Value settings() const override;

private:
    struct Session {
        std::shared_ptr<net::HttpClient> client;
        net::Urllib3Retry policy;
    };
    Session create_session_with_retry(int max_retries) const;
    void cleanup_file_on_error(const std::optional<std::string>& saved_path) const;

    std::optional<double> timeout_;
    std::optional<Proxies> proxies_;
    std::size_t max_body_bytes_;
    std::shared_ptr<zanth_tessel::logging::Logger> logger_;
    mutable std::mutex mutex_;
    int max_retries_;
    Session session_;
    std::function<void(double)> sleep_;
};

}  // namespace zanth_tessel::downloader::html
