#include "zanth_tessel/downloader/html/scraper/scraper/spiders/scrape_spider.hpp"

#include "platform/zanth_core/logger_manager.hpp"
#include "support/errors.hpp"
#include "zanth_tessel/downloader/html/scraper/scraper/spiders/spider_utils.hpp"

namespace zanth_tessel::downloader::html::scraper::spiders {

ScrapeSpider::ScrapeSpider(const Kwargs& kwargs, std::string name) : Spider(std::move(name), kwargs) {
    start_urls = list_keyword(kwargs, "start_urls");
    allowed_domains = list_keyword(kwargs, "allowed_domains");
    callback = callback_from(kwargs);
    has_removed_components = kwargs.contains("removed_components");
}

const net::crawl::SpiderType& ScrapeSpider::type() {
    static const net::crawl::SpiderType t{"ScrapeSpider", &net::crawl::spider_type(),
                                          {{"LOG_LEVEL", "INFO"},
                                           {"SCHEDULER_PRIORITY_QUEUE", "scrapy.pqueues.DownloaderAwarePriorityQueue"},
                                           {"CONCURRENT_REQUESTS", 100},
                                           {"DNS_TIMEOUT", 180},
                                           {"RETRY_TIMES", 2},
                                           {"FEED_EXPORT_ENCODING", "utf-8"},
                                           {"FILE_DIRECTORY_NAME", "files"}},
                                          make_spider<ScrapeSpider>};
    return t;
}

Generator<net::crawl::Request> ScrapeSpider::parse(net::crawl::Response& response) {
    Content result;
    try {
        result = take_html_body_or_empty(response);  // the page is not read again
    } catch (const std::exception& e) {
        logger().error("Error parsing response: %s", e.what());
        result = current_error_value();
    }
    if (!callback) throw TypeError("'NoneType' object is not callable");
    callback(response.url(), std::move(result));
    co_return;
}

}  // namespace zanth_tessel::downloader::html::scraper::spiders
