/*
 * Reads the keywords into the spider's fields and turns each response into one callback call with
 * the response's URL and a Content. parse follows no links, so the requests come from the start
 * URLs.
 */
#include "zanth_tessel/downloader/html/scraper/scraper/spiders/scrape_spider.hpp"

#include "platform/zanth_core/logger_manager.hpp"
#include "support/errors.hpp"
#include "zanth_tessel/downloader/html/scraper/scraper/spiders/spider_settings.hpp"
#include "zanth_tessel/downloader/html/scraper/scraper/spiders/spider_utils.hpp"

namespace zanth_tessel::downloader::html::scraper::spiders {

ScrapeSpider::ScrapeSpider(const Kwargs& kwargs, std::string name) : Spider(std::move(name), kwargs) {
    start_urls = list_keyword(kwargs, "start_urls");
    allowed_domains = list_keyword(kwargs, "allowed_domains");
    callback = callback_from(kwargs);
    has_removed_components = kwargs.contains("removed_components");
}

const net::crawl::SpiderType& ScrapeSpider::type() {
    using namespace spider_settings;
    static const net::crawl::SpiderType t{
        "ScrapeSpider", &net::crawl::spider_type(),
        table({log_level(), scheduling(), retries(), feed_encoding(), file_directory()}), make_spider<ScrapeSpider>};
    return t;
}

Generator<net::crawl::Request> ScrapeSpider::parse(net::crawl::Response& response) {
    Content result;
    try {
        result = take_html_text_or_empty(response);  // the page is not read again
    } catch (const std::exception& e) {
        logger().error("Error parsing response: %s", e.what());
        // Called inside the handler because current_error_value rethrows the active exception. The
        // error then becomes the content reported for this URL, and the crawl goes on.
        result = current_error_value();
    }
    // Outside the try, so a missing callback ends parse with this error instead of being reported
    // as page content.
    if (!callback) throw TypeError("'NoneType' object is not callable");
    callback(response.url(), std::move(result));
    co_return;
}

}  // namespace zanth_tessel::downloader::html::scraper::spiders
