#include "zanth_tessel/downloader/vetra_crawl_downloader.hpp"

#include "net/requests_errors.hpp"
#include "net/url.hpp"
#include "net/url_quote.hpp"
#include "support/digest.hpp"
#include "support/errors.hpp"
#include "support/json.hpp"
#include "support/repr.hpp"
#include "support/text.hpp"
#include "zanth_tessel/downloader/requests_client_options.hpp"

namespace zanth_tessel::downloader {

namespace rq = net::requests;

namespace vetra_crawl_downloader {

std::string sanitize(std::string_view source) {
    std::string lowered = text::lower(source);
    std::string out;
    bool in_run = false;
    for (char c : lowered) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (keep) out += c;
        else if (!in_run) out += '_';
        in_run = !keep;
    }
    return out;
}

std::string encode_query(const Value& query_params) {
    net::QueryPairs pairs;
    for (const auto& [key, value] : query_params.items()) {
        if (value.is_null()) continue;
        pairs.emplace_back(key, value.is_string() ? value.get<std::string>() : py::str(value));
    }
    return net::urlencode(pairs);
}

}  // namespace vetra_crawl_downloader

VetraCrawlDownloader::VetraCrawlDownloader(std::string endpoint_url, const RetryConfigArg& retry_config,
                                           std::size_t max_body_bytes)
    : RetryableDownloader(retry_config, requests_network_kinds(),
                          "zanth_tessel.downloader.vetra_crawl_downloader"),
      endpoint_url_(std::move(endpoint_url)),
      max_body_bytes_(max_body_bytes),
      session_([max_body_bytes] {
          net::HttpClientOptions options = requests_client_options();
          options.cookies = true;
          options.max_body_bytes = max_body_bytes;
          return options;
      }()) {}

Value VetraCrawlDownloader::settings() const {
    Value s = RetryableDownloader::settings();
    s["endpoint_url"] = net::redact_url(endpoint_url_);
    s["max_body_bytes"] = max_body_bytes_;
    net::HttpRequest request;
    request.idle_timeout = retry_config().timeout;
    s["transfer_limits"] = transfer_limits_settings(session_.limits(request));
    return s;
}

bool VetraCrawlDownloader::should_retry(const std::exception& error) const {
    return retries_status_or_network_error<rq::HTTPError>(error);
}

Value VetraCrawlDownloader::fetch_data(const Value& query_params) {
    net::HttpRequest request;
    std::string query = vetra_crawl_downloader::encode_query(query_params);
    request.url = endpoint_url_;
    if (!query.empty()) request.url += (endpoint_url_.find('?') == std::string::npos ? "?" : "&") + query;
    request.idle_timeout = retry_config().timeout;
    net::HttpResponse response = session_.request(request);
    rq::raise_for_status(response);
    return json::loads(response.body);
}

std::vector<std::string> VetraCrawlDownloader::download(const std::string& source, const std::string& output,
                                                        const Kwargs& kwargs) {
    if (!kwargs.contains("start_date")) throw KeyError("start_date");
    if (!kwargs.contains("end_date")) throw KeyError("end_date");
    if (output.find('\0') != std::string::npos) throw ValueError("embedded null character in path");
    Value query{{"start_date", kwargs.get("start_date")}, {"end_date", kwargs.get("end_date")}, {"domains", source}};
    for (std::string_view key : OPTIONAL_QUERY_PARAMS) {
        Value value = kwargs.get(key);
        if (!value.is_null()) query[std::string(key)] = value;
    }
    logger().info("Fetching data from Vetra Crawl API with query params: %s", py::repr(query));
    Value payload = run_with_retry([&] { return fetch_data(query); });
    logger().info("Successfully fetched data from Vetra Crawl API with query params: %s", py::repr(query));

    return {save_json_payload(
        payload, output, "vetra_crawl_" + vetra_crawl_downloader::sanitize(source) + "_" + digest::uuid4() + ".json")};
}

}  // namespace zanth_tessel::downloader
