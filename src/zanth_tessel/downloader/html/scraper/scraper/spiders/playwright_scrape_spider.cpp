/*
 * Sends ScrapeSpider's start requests through a headless browser by adding browser settings and
 * request meta; callback handling and parsing stay with the base class, so a rendered page reaches
 * the same parse as a plain one.
 */
#include "zanth_tessel/downloader/html/scraper/scraper/spiders/playwright_scrape_spider.hpp"

#include "zanth_tessel/downloader/html/scraper/scraper/spiders/spider_settings.hpp"
#include "zanth_tessel/downloader/html/scraper/scraper/spiders/spider_utils.hpp"

namespace zanth_tessel::downloader::html::scraper::spiders {

const net::crawl::SpiderType& PlaywrightScrapeSpider::type() {
    using namespace spider_settings;
    // Built once, on the first call, and returned by reference: the type's address stays the same
    // and can identify it.
    static const net::crawl::SpiderType t{"PlaywrightScrapeSpider", &ScrapeSpider::type(),
                                          table({log_level(), browser_handlers(), scheduling(), autothrottle(), retries(),
                                                 asyncio_reactor(), feed_encoding(), file_directory(), browser_pages()}),
                                          make_spider<PlaywrightScrapeSpider>};
    return t;
}

Generator<net::crawl::Request> PlaywrightScrapeSpider::start() { return start_requests(*this, browser_meta()); }

}  // namespace zanth_tessel::downloader::html::scraper::spiders
