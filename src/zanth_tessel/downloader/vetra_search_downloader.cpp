#include "zanth_tessel/downloader/vetra_search_downloader.hpp"

#include "net/http_errors.hpp"
#include "net/url.hpp"
#include "support/digest.hpp"
#include "support/errors.hpp"
#include "zanth_tessel/utils/async_utils.hpp"

namespace zanth_tessel::downloader {

VetraSearchDownloader::VetraSearchDownloader(std::string base_url, std::string token,
                                             const RetryConfigArg& retry_config, std::size_t max_body_bytes)
    : RetryableDownloader(retry_config,
                          {zanth_core::ExceptionKind::of<net::TimeoutException>("TimeoutException"),
                           zanth_core::ExceptionKind::of<net::ConnectError>("ConnectError")},
                          "zanth_tessel.downloader.vetra_search_downloader"),
      base_url_(std::move(base_url)),
      token_(std::move(token)),
      max_body_bytes_(max_body_bytes) {}

Value VetraSearchDownloader::settings() const {
    Value s = RetryableDownloader::settings();
    s["base_url"] = net::redact_url(base_url_);
    s["max_body_bytes"] = max_body_bytes_;
    s["transfer_limits"] =
        transfer_limits_settings(vetrasearch::WebSearchClient(base_url_, max_body_bytes_).limits(retry_config().timeout));
    return s;  // the token stays out: settings enter cache keys and logs
}

Value VetraSearchDownloader::fields_to_json_schema(const Value& fields) {
    if (!fields.is_array()) throw TypeError("fields must be a list of field names");
    Value properties = Value::object();
    for (const auto& field : fields) {
        if (!field.is_string()) throw TypeError("field names must be strings");
        properties[field.get<std::string>()] = Value{{"type", "string"}};
    }
    return Value{{"type", "object"}, {"properties", properties}, {"required", fields}};
}

bool VetraSearchDownloader::should_retry(const std::exception& error) const {
    return retries_status_or_network_error<net::HTTPStatusError>(error);
}

Value VetraSearchDownloader::fetch_data(const vetrasearch::GetWebPageRequest& request) const {
    std::optional<double> timeout = retry_config().timeout;
    return utils::run_async_in_sync([&] {
        vetrasearch::WebSearchClient client(base_url_, max_body_bytes_);
        client.authenticate(token_, timeout);
        return client.fetch_web_page(request, timeout);
    });
}

std::vector<std::string> VetraSearchDownloader::download(const std::string& source, const std::string& output,
                                                         const Kwargs& kwargs) {
    if (output.find('\0') != std::string::npos) throw ValueError("embedded null character in path");
    Value return_html = kwargs.get("return_html", false);
    Value schema = kwargs.get("schema");
    if (schema.is_array()) schema = fields_to_json_schema(schema);
    auto request = vetrasearch::GetWebPageRequest::make(source, return_html, schema);
    std::string shown = net::redact_url(source);
    logger().info("Fetching web page from Vetra Search: %s", shown);
    Value payload = run_with_retry([&] { return fetch_data(request); });
    logger().info("Successfully fetched web page: %s", shown);

    return {save_json_payload(payload, output, "vetra_search_" + digest::uuid4() + ".json")};
}

}  // namespace zanth_tessel::downloader
