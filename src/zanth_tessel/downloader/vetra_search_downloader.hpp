#pragma once
// VetraSearchDownloader: one web page through the web-search service (optionally raw HTML, or
// structured extraction by a JSON Schema or a list of field names), the service's payload saved
// unchanged as "vetra_search_<uuid>.json" (indent 2, ASCII only). Each attempt signs in afresh.
#include "platform/vetrasearch/web_search_client.hpp"
#include "zanth_tessel/downloader/retryable_downloader.hpp"

namespace zanth_tessel::downloader {

class VetraSearchDownloader : public RetryableDownloader {
public:
    // The token is held in memory only. `max_body_bytes` bounds the service's reply.
    VetraSearchDownloader(std::string base_url, std::string token, const RetryConfigArg& retry_config = {},
                          std::size_t max_body_bytes = std::size_t{256} << 20);

    // Options: "return_html" (default false), "schema" (a list of field names, a JSON Schema or null).
    std::vector<std::string> download(const std::string& source, const std::string& output,
                                      const Kwargs& kwargs = {}) override;

    // {"type": "object", "properties": {name: {"type": "string"}...}, "required": fields}.
    static Value fields_to_json_schema(const Value& fields);
    // One attempt (a new client, authenticate, fetch), driven through run_async_in_sync.
    Value fetch_data(const vetrasearch::GetWebPageRequest& request) const;
    bool should_retry(const std::exception& error) const override;

    const std::string& base_url() const { return base_url_; }
    std::string class_name() const override { return "VetraSearchDownloader"; }
    Value settings() const override;

private:
    std::string base_url_;
    std::string token_;
    std::size_t max_body_bytes_;
};

}  // namespace zanth_tessel::downloader
