/*
 * Loads the pages named in sitemaps through the browser and reports their HTML to the callback.
 * parse_urlset turns matching locations into requests; parse handles a response by reporting it
 * first and then, if following is on, yielding requests for its absolute links, which come back to
 * parse. Subclasses change the reporting and following steps by overriding handle_response and
 * follow_links.
 */
#include "zanth_tessel/downloader/html/scraper/scraper/spiders/crawl_sitemap_spider.hpp"

#include "formats/html/html_document.hpp"
#include "net/url.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "support/errors.hpp"
#include "support/value_ops.hpp"
#include "zanth_tessel/downloader/html/scraper/scraper/spiders/spider_settings.hpp"
#include "zanth_tessel/downloader/html/scraper/scraper/spiders/spider_utils.hpp"

namespace zanth_tessel::downloader::html::scraper::spiders {

using net::crawl::Request;
using net::crawl::Response;

CrawlSitemapSpider::CrawlSitemapSpider(const Kwargs& kwargs, std::string name)
    : SitemapSpider(std::move(name), kwargs) {
    sitemap_urls = list_keyword(kwargs, "sitemap_urls");
    allowed_domains = list_keyword(kwargs, "allowed_domains");
    callback = callback_from(kwargs);
    // Judged by Python truthiness, so the keyword need not be a bool; absent means false.
    is_follow_page = py::truthy(kwargs.get("is_follow_page", false));
}

const net::crawl::SpiderType& CrawlSitemapSpider::type() {
    using namespace spider_settings;
    static const net::crawl::SpiderType t{
        "CrawlSitemapSpider", &net::crawl::sitemap_spider_type(),
        table({log_level(), browser_handlers(), scheduling(), autothrottle(), retries(), asyncio_reactor(),
               feed_encoding(), file_directory(), browser_pages(), {{"ROBOTSTXT_OBEY", true}}}),
        make_spider<CrawlSitemapSpider>};
    return t;
}

Generator<Request> CrawlSitemapSpider::parse(Response& response) {
    // Reporting comes first: if it throws, as it does without a callback, the links of the page
    // are not followed.
    handle_response(response);
    if (is_follow_page) {
        auto more = follow_links(response);
        for (auto& request : more) co_yield std::move(request);
    }
}

Generator<Request> CrawlSitemapSpider::parse_urlset(Generator<net::crawl::SitemapEntry> entries) {
    for (auto& loc : net::crawl::iterloc(std::move(entries), sitemap_alternate_links)) {
        auto cb = rule_for(loc);
        if (!cb) continue;
        // Asked only after a rule has matched, so skipped locations do not count against the
        // crawl's allowance.
        if (!take_crawl_location()) break;  // the rest of the sitemap is not read
        Request request(loc, std::move(*cb));
        request.meta = browser_meta();
        co_yield std::move(request);
    }
}

void CrawlSitemapSpider::handle_response(Response& response) {
    try {
        // Uses the variant that leaves the body in the response, since follow_links parses
        // response.markup() afterwards.
        std::string content = html_text_or_empty(response);
        if (!callback) throw TypeError("'NoneType' object is not callable");
        callback(response.url(), Content(std::move(content)));
    } catch (const std::exception& e) {
        logger().error("Failed to parse: %s", e.what());
        ErrorValue error = current_error_value();
        // Rethrows the original exception, as there is no callback to take the error value. With a
        // callback the error is reported and parse goes on to the links.
        if (!callback) throw;
        callback(response.url(), Content(std::move(error)));
    }
}

std::vector<std::string> CrawlSitemapSpider::absolute_links(const Response& response) const {
    std::vector<std::string> out;
    // A page nested past the parser's limit still gives the links of the tree it built.
    auto doc = zanth_tessel::html::HtmlDocument::parse(response.markup(), response.url(), "",
                                                       zanth_tessel::html::HtmlDocument::EarlyStop::keep_tree);
    for (const auto& node : doc.root().self_and_descendants_named("a")) {
        auto attribute = node.attribute("href");
        if (!attribute) continue;
        const std::string& href = *attribute;
        auto parts = net::urlsplit(href);  // ValueError for an unbalanced bracket: the page's links end there
        // Relative links are left out, not resolved: "/about" has neither part, "//host/a" lacks a
        // scheme and a "mailto:" link lacks a host.
        if (!parts.scheme.empty() && !parts.netloc.empty()) out.push_back(href);
    }
    return out;
}

Generator<Request> CrawlSitemapSpider::follow_links(Response& response) {
    for (const auto& href : absolute_links(response)) {
        Request request = response.follow(href, [this](Response& r) { return parse(r); });
        // Replaces the whole meta of the request; the browser keys are what make a followed page
        // load like those from the sitemap.
        request.meta = browser_meta();
        co_yield std::move(request);
    }
}

}  // namespace zanth_tessel::downloader::html::scraper::spiders
