#include "zanth_tessel/downloader/html/scraper/scraper/spiders/playwright_scrape_spider.hpp"

#include "zanth_tessel/downloader/html/scraper/scraper/spiders/spider_utils.hpp"

namespace zanth_tessel::downloader::html::scraper::spiders {

const net::crawl::SpiderType& PlaywrightScrapeSpider::type() {
    static const net::crawl::SpiderType t{
        "PlaywrightScrapeSpider", &ScrapeSpider::type(),
        {{"LOG_LEVEL", "INFO"},
         {"DOWNLOAD_HANDLERS",
          {{"http", "scrapy_playwright.handler.ScrapyPlaywrightDownloadHandler"},
           {"https", "scrapy_playwright.handler.ScrapyPlaywrightDownloadHandler"}}},
         {"PLAYWRIGHT_LAUNCH_OPTIONS", {{"headless", true}}},
         {"SCHEDULER_PRIORITY_QUEUE", "scrapy.pqueues.DownloaderAwarePriorityQueue"},
         {"CONCURRENT_REQUESTS", 100},
         {"AUTOTHROTTLE_ENABLED", true},
         {"AUTOTHROTTLE_TARGET_CONCURRENCY", 3},
         {"DNS_TIMEOUT", 180},
         {"RETRY_TIMES", 2},
         {"TWISTED_REACTOR", "twisted.internet.asyncioreactor.AsyncioSelectorReactor"},
         {"FEED_EXPORT_ENCODING", "utf-8"},
         {"FILE_DIRECTORY_NAME", "files"},
         {"PLAYWRIGHT_MAX_PAGES_PER_CONTEXT", 4},
         {"PLAYWRIGHT_DEFAULT_NAVIGATION_TIMEOUT", 180000}},
        make_spider<PlaywrightScrapeSpider>};
    return t;
}

Generator<net::crawl::Request> PlaywrightScrapeSpider::start() { return start_requests(*this, browser_meta()); }

}  // namespace zanth_tessel::downloader::html::scraper::spiders
