#pragma once
// ScrapeSpider: fetches each start URL and reports (response URL, body) for an HTML response,
// (URL, "") for another, or (URL, the error) when reading the content type fails.
#include "net/crawl/spider.hpp"
#include "zanth_tessel/downloader/html/scraper/crawl_content.hpp"

namespace zanth_tessel::downloader::html::scraper::spiders {

class ScrapeSpider : public net::crawl::Spider {
public:
    explicit ScrapeSpider(const Kwargs& kwargs, std::string name = "scrape_spider");
    static const net::crawl::SpiderType& type();

    Generator<net::crawl::Request> parse(net::crawl::Response& response) override;

    SpiderCallback callback;
    bool has_removed_components = false;
};

}  // namespace zanth_tessel::downloader::html::scraper::spiders
