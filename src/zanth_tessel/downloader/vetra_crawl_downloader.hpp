#pragma once
// VetraCrawlDownloader: the crawled records of a set of domains within a time window, fetched by
// one GET of the crawl-data endpoint (form-encoded query, retried as the base decides) and saved
// unchanged as "vetra_crawl_<domains>_<uuid>.json" (indent 2, ASCII only).
#include <array>
#include <string_view>

#include "net/http_client.hpp"
#include "zanth_tessel/downloader/retryable_downloader.hpp"

namespace zanth_tessel::downloader {

class VetraCrawlDownloader : public RetryableDownloader {
public:
    static constexpr std::array<std::string_view, 5> OPTIONAL_QUERY_PARAMS{"queries", "schema", "page", "page_size",
                                                                          "after_timestamp"};

    // `max_body_bytes` bounds the service's answer held in memory.
    explicit VetraCrawlDownloader(std::string endpoint_url, const RetryConfigArg& retry_config = {},
                                  std::size_t max_body_bytes = std::size_t{256} << 20);

    // `source`: comma-separated domains. Options: "start_date", "end_date" (required; KeyError),
    // then those of OPTIONAL_QUERY_PARAMS; a null one is left out.
    std::vector<std::string> download(const std::string& source, const std::string& output,
                                      const Kwargs& kwargs = {}) override;

    // One attempt: GET endpoint_url with the query; HTTPError for 4xx/5xx; the body as JSON.
    Value fetch_data(const Value& query_params);
    bool should_retry(const std::exception& error) const override;

    const std::string& endpoint_url() const { return endpoint_url_; }
    std::string class_name() const override { return "VetraCrawlDownloader"; }
    Value settings() const override;

private:
    std::string endpoint_url_;
    std::size_t max_body_bytes_;
    net::HttpClient session_;
};

namespace vetra_crawl_downloader {
// The source as it appears in the file name: lower-cased, each run of characters other than
// a-z and 0-9 as one "_".
std::string sanitize(std::string_view source);
// The query string of an ordered mapping: form-encoded, integers in decimal, nulls left out.
std::string encode_query(const Value& query_params);
}  // namespace vetra_crawl_downloader

}  // namespace zanth_tessel::downloader
