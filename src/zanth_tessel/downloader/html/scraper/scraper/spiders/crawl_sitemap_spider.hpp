#pragma once
// CrawlSitemapSpider: the pages that sitemaps list, each loaded in the browser and reported; with
// is_follow_page the absolute links of every page are followed and reported the same way.
#include "net/crawl/sitemap_spider.hpp"
#include "zanth_tessel/downloader/html/scraper/crawl_content.hpp"

namespace zanth_tessel::downloader::html::scraper::spiders {

class CrawlSitemapSpider : public net::crawl::SitemapSpider {
public:
    explicit CrawlSitemapSpider(const Kwargs& kwargs, std::string name = "crawl_sitemap_spider");
    static const net::crawl::SpiderType& type();

    Generator<net::crawl::Request> parse(net::crawl::Response& response) override;
    Generator<net::crawl::Request> parse_urlset(Generator<net::crawl::SitemapEntry> entries) override;
    virtual void handle_response(net::crawl::Response& response);
    virtual Generator<net::crawl::Request> follow_links(net::crawl::Response& response);

    SpiderCallback callback;
    bool is_follow_page = false;

protected:
    // The a@href values of the page that have both a scheme and a host, in document order.
    std::vector<std::string> absolute_links(const net::crawl::Response& response) const;
};

}  // namespace zanth_tessel::downloader::html::scraper::spiders
