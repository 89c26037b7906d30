#pragma once
// CrawlBaseSpider: a whole-site crawl. The start pages (in the browser) give their links to the
// one rule, whose requests go through the browser too and reach parse_web; every page parse_web
// sees is reported and its links are followed with plain requests, recursively.
#include "net/crawl/crawl_spider.hpp"
#include "zanth_tessel/downloader/html/scraper/crawl_content.hpp"

namespace zanth_tessel::downloader::html::scraper::spiders {

class CrawlBaseSpider : public net::crawl::CrawlSpider {
public:
    // Keywords: start_urls, allowed_domains, rules (a std::vector<net::crawl::Rule> object),
    // callback, removed_components.
    explicit CrawlBaseSpider(const Kwargs& kwargs, std::string name = "crawl_spider");
    static const net::crawl::SpiderType& type();

    Generator<net::crawl::Request> start() override;
    virtual net::crawl::Request add_playwright(net::crawl::Request request, const net::crawl::Response& response);
    virtual Generator<net::crawl::Request> parse_web(net::crawl::Response& response);
    virtual Generator<net::crawl::Request> follow_selected_urls(net::crawl::Response& response);
    virtual Task errback(const net::crawl::Failure& failure);

    SpiderCallback callback;

protected:
    net::crawl::Rule default_rule();
    net::crawl::Errback own_errback();
};

}  // namespace zanth_tessel::downloader::html::scraper::spiders
