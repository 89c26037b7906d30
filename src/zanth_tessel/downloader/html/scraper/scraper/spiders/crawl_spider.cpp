/*
 * Crawls a site from its start URLs through the browser and reports each parsed page to the
 * callback. The default rule sends extracted links through add_playwright, which adds the browser
 * settings, and their responses to parse_web. That method collects further links, reports the page
 * and only then yields the new requests, whose responses return to it. Subclasses alter the crawl
 * by overriding these virtual steps.
 */
#include "zanth_tessel/downloader/html/scraper/scraper/spiders/crawl_spider.hpp"

#include <exception>
#include <vector>

#include "platform/zanth_core/logger_manager.hpp"
#include "support/errors.hpp"
#include "zanth_tessel/downloader/html/scraper/scraper/spiders/spider_settings.hpp"
#include "zanth_tessel/downloader/html/scraper/scraper/spiders/spider_utils.hpp"

namespace zanth_tessel::downloader::html::scraper::spiders {

using net::crawl::Request;
using net::crawl::Response;

CrawlBaseSpider::CrawlBaseSpider(const Kwargs& kwargs, std::string name) : CrawlSpider(std::move(name), kwargs) {
    start_urls = list_keyword(kwargs, "start_urls");
    allowed_domains = list_keyword(kwargs, "allowed_domains");
    // Rules given by the caller replace the default one entirely, so their requests pass through
    // add_playwright only if those rules arrange it.
    if (const auto* own = kwargs.object<std::vector<net::crawl::Rule>>("rules")) rules = *own;
    else rules = {default_rule()};
    callback = callback_from(kwargs);
}

net::crawl::Rule CrawlBaseSpider::default_rule() {
    // The lambdas make virtual calls when they run, not now in the constructor, so a subclass's
    // parse_web and add_playwright are used. They hold this, so the spider must stay in place
    // while the rule is in use.
    net::crawl::Rule rule{net::crawl::LinkExtractor(true), [this](Response& r) { return parse_web(r); }, {}, std::nullopt,
                          [this](Request request, const Response& response) {
                              return add_playwright(std::move(request), response);
                          }};
    return rule;
}

net::crawl::Errback CrawlBaseSpider::own_errback() {
    return [this](const net::crawl::Failure& failure) { return errback(failure); };
}

const net::crawl::SpiderType& CrawlBaseSpider::type() {
    using namespace spider_settings;
    // A whole-site crawl keeps more pages open per browser context and bounds each download.
    static const net::crawl::SpiderType t{
        "CrawlBaseSpider", &net::crawl::crawl_spider_type(),
        table({log_level(), browser_handlers(), asyncio_reactor(), browser_pages(), scheduling(), retries(),
               feed_encoding(), file_directory(), {{"PLAYWRIGHT_MAX_PAGES_PER_CONTEXT", 8}, {"DOWNLOAD_TIMEOUT", 180}}}),
        make_spider<CrawlBaseSpider>};
    return t;
}

Generator<Request> CrawlBaseSpider::start() { return start_requests(*this, browser_meta(), own_errback()); }

Request CrawlBaseSpider::add_playwright(Request request, const Response&) {
    Value meta = browser_meta();
    // Merged key by key, so entries already in the request's meta survive unless a browser key has
    // the same name.
    for (auto it = meta.begin(); it != meta.end(); ++it) request.meta[it.key()] = it.value();
    request.errback = own_errback();
    return request;
}

Generator<Request> CrawlBaseSpider::parse_web(Response& response) {
    // Links first: the body is then handed on, not copied, so a large page is held once.
    // A page whose links cannot be read is still reported; that failure comes after.
    std::vector<Request> more;
    std::exception_ptr unreadable;
    try {
        // Drained into a vector because a generator runs lazily: left unread, it would look for
        // links after the body had been taken. Links gathered before a failure stay in the vector
        // and are still followed.
        for (auto& request : follow_selected_urls(response)) more.push_back(std::move(request));
    } catch (const std::exception&) {
        unreadable = std::current_exception();
    }
    try {
        std::string content = take_html_text_or_empty(response);
        if (!callback) throw TypeError("'NoneType' object is not callable");
        callback(response.url(), Content(std::move(content)));
    } catch (const std::exception& e) {
        logger().error("Failed to parse web: %s", e.what());
        // Also reached when the callback itself threw, in which case it is called a second time
        // for this URL, now with the error.
        if (callback) callback(response.url(), Content(current_error_value()));
    }
    for (auto& request : more) co_yield std::move(request);
    // Rethrown last, once the page is reported and the links that were found have been yielded.
    if (unreadable) std::rethrow_exception(unreadable);
}

Generator<Request> CrawlBaseSpider::follow_selected_urls(Response& response) {
    // Link extraction needs text, so a binary response gives no links and no error.
    if (!response.is_text()) co_return;
    for (const auto& link : net::crawl::LinkExtractor(true).extract_links(response))
        co_yield response.follow(link.url, [this](Response& r) { return parse_web(r); });
}

// Virtual, and called through the lambda of own_errback(), so a subclass can react to failed
// requests by overriding it.
Task CrawlBaseSpider::errback(const net::crawl::Failure&) {
    // A failed request reports nothing. Browser pages are not held by this spider's requests.
    co_return;
}

}  // namespace zanth_tessel::downloader::html::scraper::spiders
