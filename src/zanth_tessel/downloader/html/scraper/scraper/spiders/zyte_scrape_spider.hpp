#pragma once
// ZyteScrapeSpider: fetches each start URL through the Zyte API (its settings install the
// service's download handler) and reports every body it receives, whatever its type.
#include "zanth_tessel/downloader/html/scraper/scraper/spiders/scrape_spider.hpp"

namespace zanth_tessel::downloader::html::scraper::spiders {

class ZyteScrapeSpider : public ScrapeSpider {
public:
    explicit ZyteScrapeSpider(const Kwargs& kwargs) : ScrapeSpider(kwargs, "zyte_scrape_spider") {}
    static const net::crawl::SpiderType& type();
    // ScrapeSpider's factory, then the keyword zyte_api_key as ZYTE_API_KEY at priority "spider".
    static std::unique_ptr<net::crawl::Spider> from_crawler(net::crawl::Settings& settings, const Kwargs& kwargs);

    Generator<net::crawl::Request> start() override;
    Generator<net::crawl::Request> parse(net::crawl::Response& response) override;
};

}  // namespace zanth_tessel::downloader::html::scraper::spiders
