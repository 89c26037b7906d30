#pragma once
// PlaywrightScrapeSpider: ScrapeSpider with every start request loaded in the headless browser
// (the browser meta entries), through the browser download handler its settings install.
#include "zanth_tessel/downloader/html/scraper/scraper/spiders/scrape_spider.hpp"

namespace zanth_tessel::downloader::html::scraper::spiders {

class PlaywrightScrapeSpider : public ScrapeSpider {
public:
    explicit PlaywrightScrapeSpider(const Kwargs& kwargs) : ScrapeSpider(kwargs, "playwright_scrape_spider") {}
    static const net::crawl::SpiderType& type();
    Generator<net::crawl::Request> start() override;
};

}  // namespace zanth_tessel::downloader::html::scraper::spiders
