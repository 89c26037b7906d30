#pragma once
// HTMLFirecrawlDownloader: one web page scraped by the Firecrawl service and saved as a page
// record that keeps the scrape result's other fields: the result's non-null fields, then
// "element_metadata", then "content" (from "html", else "rawHtml", when requested and returned).
#include <memory>

#include "platform/firecrawl/firecrawl.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "zanth_tessel/downloader/base_downloader.hpp"

namespace zanth_tessel::downloader::html {

class HTMLFirecrawlDownloader : public BaseDownloader {
public:
    // An empty `api_url` counts as none (the service's public address).
    explicit HTMLFirecrawlDownloader(const std::string& api_key, const std::string& api_url = "");

    // Every option goes to the scrape; "formats" defaults to ["html"].
    std::vector<std::string> download(const std::string& source, const std::string& output,
                                      const Kwargs& kwargs = {}) override;

    // The result without its null fields.
    static Value clean_firecrawl_response(const Value& response);
    // A copy with "html" (else "rawHtml") moved to "content" when `formats` names it.
    static Value set_content_from_formats(const Value& result, const Value& formats);

    std::string class_name() const override { return "HTMLFirecrawlDownloader"; }
    Value settings() const override;

private:
    std::shared_ptr<zanth_tessel::logging::Logger> logger_;
    std::unique_ptr<firecrawl::Firecrawl> firecrawl_instance_;
};

}  // namespace zanth_tessel::downloader::html
