#pragma once
// CrawlSitemapLinkSpider: lists the locations sitemaps name ("link" markers) instead of fetching
// them; with is_follow_page it fetches them over plain HTTP and lists every page reached
// through their absolute links. Listing stops after SITEMAP_LISTED_URLS_MAX locations (0: no
// bound), with a warning: a hostile sitemap cannot grow the list without end.
#include "zanth_tessel/downloader/html/scraper/scraper/spiders/crawl_sitemap_spider.hpp"

namespace zanth_tessel::downloader::html::scraper::spiders {

class CrawlSitemapLinkSpider : public CrawlSitemapSpider {
public:
    explicit CrawlSitemapLinkSpider(const Kwargs& kwargs) : CrawlSitemapSpider(kwargs, "crawl_sitemap_link_spider") {}
    static const net::crawl::SpiderType& type();
    // The parent's factory, then the keywords LOG_LEVEL and LOG_FILE at priority "spider".
    static std::unique_ptr<net::crawl::Spider> from_crawler(net::crawl::Settings& settings, const Kwargs& kwargs);

    Generator<net::crawl::Request> parse_urlset(Generator<net::crawl::SitemapEntry> entries) override;
    void handle_response(net::crawl::Response& response) override;
    Generator<net::crawl::Request> follow_links(net::crawl::Response& response) override;

private:
    long long listed_ = 0;
};

}  // namespace zanth_tessel::downloader::html::scraper::spiders
