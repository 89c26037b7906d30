#pragma once
// SitemapSpider: a spider whose start requests are its sitemap URLs. A robots.txt gives the
// sitemaps it names, a sitemap index the sitemaps its follow patterns match, and a urlset one
// request per location that a sitemap rule matches, with that rule's callback. Each step is an
// operation of its own, so a subclass can replace one step alone. Sitemaps are read as they are
// walked (net/crawl/sitemap.hpp), entry by entry. A crawl takes at most SITEMAP_CRAWLED_URLS_MAX
// locations from all its urlsets together and follows at most SITEMAP_FOLLOWED_URLS_MAX sitemaps
// that indexes and robots.txt files name (0: no bound), then warns once and reads no further:
// every location becomes a queued request at once.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/crawl/sitemap.hpp"
#include "net/crawl/spider.hpp"
#include "support/regex.hpp"

namespace zanth_tessel::net::crawl {

class SitemapSpider : public Spider {
public:
    // Reads the keywords "sitemap_rules" (pairs of pattern and callback name; only "parse" is a
    // callback of these spiders), "sitemap_follow" (patterns) and "sitemap_alternate_links".
    SitemapSpider(std::string name, const Kwargs& kwargs);

    std::vector<std::string> sitemap_urls;
    bool sitemap_alternate_links = false;

    Generator<Request> start() override;

    virtual Generator<Request> parse_sitemap(Response& response);
    virtual Generator<Request> parse_robots_txt(Response& response);
    virtual Generator<Request> parse_sitemap_body(Response& response);
    // The entries arrive as the sitemap is read; a step that stops pulling stops the reading.
    virtual Generator<Request> parse_sitemap_index(Generator<SitemapEntry> entries);
    virtual Generator<Request> parse_urlset(Generator<SitemapEntry> entries);
    virtual Generator<SitemapEntry> sitemap_filter(Generator<SitemapEntry> entries) { return entries; }

    // The sitemap a response carries: an XML response's body, a gzip body (inflated as it is
    // read, within DOWNLOAD_MAXSIZE), or a body whose URL ends with .xml or .xml.gz; nullopt
    // otherwise. The bytes are the response's own.
    struct SitemapBody {
        std::string_view bytes;
        bool gzip = false;
    };
    std::optional<SitemapBody> get_sitemap_body(const Response& response) const;

protected:
    // The callback of the first rule matching `url`, or an empty optional.
    std::optional<Callback> rule_for(const std::string& url);
    Callback sitemap_callback();
    // Whether one more location may be crawled under SITEMAP_CRAWLED_URLS_MAX.
    bool take_crawl_location();
    // Whether one more sitemap named by an index or a robots.txt may be followed under
    // SITEMAP_FOLLOWED_URLS_MAX.
    bool take_followed_sitemap();

    std::vector<std::pair<Regex, std::string>> rules_;  // pattern, callback name
    std::vector<Regex> follow_;

private:
    long long crawled_ = 0;
    long long followed_ = 0;
};

}  // namespace zanth_tessel::net::crawl
