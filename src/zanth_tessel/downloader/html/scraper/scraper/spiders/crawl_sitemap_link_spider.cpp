/*
 * Reports the locations found in sitemaps as "link" markers, without page bodies. In plain listing
 * mode parse_urlset calls the callback directly and yields no requests. With is_follow_page it
 * yields requests instead, and the inherited parse then reports each response through
 * handle_response and goes on through follow_links. The count of listed locations lives in the
 * spider, so the bound holds across all its sitemaps.
 */
#include "zanth_tessel/downloader/html/scraper/scraper/spiders/crawl_sitemap_link_spider.hpp"

#include "net/url.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "support/errors.hpp"
#include "zanth_tessel/downloader/html/scraper/scraper/spiders/spider_settings.hpp"
#include "zanth_tessel/downloader/html/scraper/scraper/spiders/spider_utils.hpp"

namespace zanth_tessel::downloader::html::scraper::spiders {

using net::crawl::Request;
using net::crawl::Response;

// Robots rules are switched off here, while the parent's table obeys them.
const net::crawl::SpiderType& CrawlSitemapLinkSpider::type() {
    using namespace spider_settings;
    // Listing locations needs no browser and writes no files.
    static const net::crawl::SpiderType t{
        "CrawlSitemapLinkSpider", &CrawlSitemapSpider::type(),
        table({log_level(), scheduling(), autothrottle(), retries(), asyncio_reactor(), feed_encoding(),
               {{"ROBOTSTXT_OBEY", false}}}),
        &CrawlSitemapLinkSpider::from_crawler};
    return t;
}

std::unique_ptr<net::crawl::Spider> CrawlSitemapLinkSpider::from_crawler(net::crawl::Settings& settings,
                                                                         const Kwargs& kwargs) {
    auto spider = make_spider<CrawlSitemapLinkSpider>(settings, kwargs);
    for (const char* key : {"LOG_LEVEL", "LOG_FILE"})
        if (const Value* v = kwargs.find(key)) settings.set(key, *v, net::crawl::Priority::spider);
    return spider;
}

Generator<Request> CrawlSitemapLinkSpider::parse_urlset(Generator<net::crawl::SitemapEntry> entries) {
    for (auto& loc : net::crawl::iterloc(std::move(entries), sitemap_alternate_links)) {
        // A location no rule matches is skipped before the counting, so it uses up neither the
        // crawl allowance nor the listing cap.
        auto cb = rule_for(loc);
        if (!cb) continue;
        if (is_follow_page) {
            if (!take_crawl_location()) break;  // the rest of the sitemap is not read
            co_yield Request(loc, std::move(*cb));
        } else {
            long long cap = settings().get_int("SITEMAP_LISTED_URLS_MAX", 0);
            if (cap > 0 && listed_ >= cap) {
                // With a cap of 2, the third location finds listed_ at 2, warns and raises it to
                // 3; a later sitemap finds 3, no longer equal to the cap, and stops without a
                // second warning.
                if (listed_++ == cap)
                    logger().warning("Listed %lld sitemap locations (SITEMAP_LISTED_URLS_MAX): the rest are left out", cap);
                break;
            }
            ++listed_;
            if (!callback) throw TypeError("'NoneType' object is not callable");
            callback(loc, Content(std::string("link")));
        }
    }
}

void CrawlSitemapLinkSpider::handle_response(Response& response) {
    try {
        if (!callback) throw TypeError("'NoneType' object is not callable");
        callback(response.url(), Content(std::string("link")));
    } catch (const std::exception& e) {
        logger().error("Failed to parse: %s", net::redact_url(response.url()));
        logger().error("Failed to parse: %s", e.what());
        // With no callback there is nobody to report to, so the TypeError from above leaves the
        // method. Otherwise the failure is told as a plain marker string, not as an ErrorValue.
        if (!callback) throw;
        callback(response.url(), Content(std::string("error link")));
    }
}

Generator<Request> CrawlSitemapLinkSpider::follow_links(Response& response) {
    // No browser meta is set, which keeps these fetches on plain HTTP. The callback is parse
    // again, so links are followed from page to page; it holds this, so the spider must outlive
    // its requests.
    for (const auto& href : absolute_links(response))
        co_yield response.follow(href, [this](Response& r) { return parse(r); });
}

}  // namespace zanth_tessel::downloader::html::scraper::spiders
