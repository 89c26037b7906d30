/*
 * Swaps ScrapeSpider's plain fetches for ones made through the Zyte API. type() names from_crawler
 * as the factory, which builds the spider and stores the key; start() then asks for browser HTML
 * for each start URL, and parse() hands the body straight to the callback.
 */
#include "zanth_tessel/downloader/html/scraper/scraper/spiders/zyte_scrape_spider.hpp"

#include "support/errors.hpp"
#include "zanth_tessel/downloader/html/scraper/scraper/spiders/spider_settings.hpp"
#include "zanth_tessel/downloader/html/scraper/scraper/spiders/spider_utils.hpp"

namespace zanth_tessel::downloader::html::scraper::spiders {

const net::crawl::SpiderType& ZyteScrapeSpider::type() {
    using namespace spider_settings;
    // The requests go through the Zyte API instead of the browser.
    static const Value zyte = {
        {"DOWNLOAD_HANDLERS",
         {{"http", "scrapy_zyte_api.ScrapyZyteAPIDownloadHandler"}, {"https", "scrapy_zyte_api.ScrapyZyteAPIDownloadHandler"}}},
        {"DOWNLOADER_MIDDLEWARES", {{"scrapy_zyte_api.ScrapyZyteAPIDownloaderMiddleware", 1000}}},
        {"REQUEST_FINGERPRINTER_CLASS", "scrapy_zyte_api.ScrapyZyteAPIRequestFingerprinter"},
        {"ZYTE_API_TRANSPARENT_MODE", true},
        {"ZYTE_API_EXPERIMENTAL_COOKIES_ENABLED", true}};
    static const net::crawl::SpiderType t{
        "ZyteScrapeSpider", &ScrapeSpider::type(),
        table({log_level(), zyte, scheduling(), autothrottle(), retries(), feed_encoding(), file_directory()}),
        &ZyteScrapeSpider::from_crawler};
    return t;
}

std::unique_ptr<net::crawl::Spider> ZyteScrapeSpider::from_crawler(net::crawl::Settings& settings, const Kwargs& kwargs) {
    auto spider = make_spider<ZyteScrapeSpider>(settings, kwargs);
    // Set after make_spider has applied custom_settings, at the same priority. A key that is
    // absent leaves the settings as they are.
    if (const Value* key = kwargs.find("zyte_api_key")) settings.set("ZYTE_API_KEY", *key, net::crawl::Priority::spider);
    return spider;
}

Generator<net::crawl::Request> ZyteScrapeSpider::start() {
    // The meta entry goes on every start request and asks the service for the page's HTML as a
    // browser renders it.
    return start_requests(*this, {{"zyte_api_automap", {{"browserHtml", true}}}});
}

Generator<net::crawl::Request> ZyteScrapeSpider::parse(net::crawl::Response& response) {
    // This override does not call ScrapeSpider::parse, so it needs its own check.
    if (!callback) throw TypeError("'NoneType' object is not callable");
    // No Content-Type test and no decoding: the content is the body's bytes as received, even when
    // empty.
    callback(response.url(), Content(response.body()));
    co_return;
}

}  // namespace zanth_tessel::downloader::html::scraper::spiders
