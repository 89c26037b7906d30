/*
 * Turns one URL into a saved page record by way of the Firecrawl service: the reply is cleaned,
 * given its metadata, has its HTML renamed to "content" and is written as JSON. The two static
 * helpers work on copies and touch no member, so download alone fixes the order of the steps.
 */
#include "zanth_tessel/downloader/html/firecrawl_downloader.hpp"

#include <algorithm>

#include "net/url.hpp"
#include "support/time.hpp"
#include "zanth_tessel/downloader/html/utils/web_utils.hpp"
#include "zanth_tessel/model/element_metadata.hpp"
#include "zanth_tessel/utils/file_utils.hpp"

namespace zanth_tessel::downloader::html {

HTMLFirecrawlDownloader::HTMLFirecrawlDownloader(const std::string& api_key, const std::string& api_url)
    : logger_(zanth_core::LoggerManager().get_logger("HTMLFirecrawlDownloader")),
      firecrawl_instance_(api_url.empty() ? std::make_unique<firecrawl::Firecrawl>(api_key)
                                          : std::make_unique<firecrawl::Firecrawl>(api_key, api_url)) {}

Value HTMLFirecrawlDownloader::settings() const {
    return Value{{"api_url", net::redact_url(firecrawl_instance_->api_url())},
                 {"transfer_limits", transfer_limits_settings(firecrawl_instance_->limits(Value::object()))}};
}

// Looks at top-level fields only, so a null inside a nested object stays. Binary values go too, as
// JSON has no form for them. A reply that is not an object gives an empty record.
Value HTMLFirecrawlDownloader::clean_firecrawl_response(const Value& response) {
    Value out = Value::object();
    if (!response.is_object()) return out;
    for (const auto& [key, value] : response.items())
        if (!value.is_null() && !value.is_binary()) out[key] = value;
    return out;
}

// At most one field moves, "html" before "rawHtml" whatever the order in `formats`: with
// ["rawHtml", "html"] and both returned, "html" becomes "content" and "rawHtml" keeps its name. A
// `formats` that is not an array moves nothing.
Value HTMLFirecrawlDownloader::set_content_from_formats(const Value& result, const Value& formats) {
    Value copy = result;
    auto requested = [&](const char* name) {
        return formats.is_array() && std::find(formats.begin(), formats.end(), Value(name)) != formats.end();
    };
    for (const char* key : {"html", "rawHtml"}) {
        if (requested(key) && copy.contains(key)) {
            Value content = copy[key];
            copy.erase(key);
            copy["content"] = content;
            break;
        }
    }
    return copy;
}

std::vector<std::string> HTMLFirecrawlDownloader::download(const std::string& source, const std::string& output,
                                                           const Kwargs& kwargs) {
    Value options = kwargs.values();
    // The default is stored in the options because the same value later decides which field
    // becomes the content.
    if (!options.contains("formats")) options["formats"] = Value::array({"html"});
    Value result = clean_firecrawl_response(firecrawl_instance_->scrape(source, options));
    model::ElementMetadata metadata(source, std::string(model::element_metadata::HTML), time::local_now());
    result["element_metadata"] = metadata.to_dict();
    Value record = set_content_from_formats(result, options["formats"]);
    std::string stem = utils::generate_filename_from_url(source);
    return {zanth_tessel::utils::save_to_json(record, output, stem)};
}

}  // namespace zanth_tessel::downloader::html
