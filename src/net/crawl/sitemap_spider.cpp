/*
 * Turns each robots.txt or sitemap response into requests, one at a time as the caller pulls them.
 * Sitemap requests carry a callback that leads back to parse_sitemap, so nested indexes are walked
 * through responses, not recursion; page requests carry parse. The nested generators share the
 * response and, for a sitemap body, one parser, so dropping the outer sequence also ends the
 * reading. Two counters on the spider span all its responses and bound both kinds of request.
 */
#include "net/crawl/sitemap_spider.hpp"

#include "net/url.hpp"
#include "support/logger.hpp"
#include "support/errors.hpp"

namespace zanth_tessel::net::crawl {

SitemapSpider::SitemapSpider(std::string name, const Kwargs& kwargs) : Spider(std::move(name), kwargs) {
    // An empty array counts as given: no rule is stored, so no urlset location is requested.
    if (const Value* rules = kwargs.find("sitemap_rules"); rules && rules->is_array()) {
        for (const auto& rule : *rules) {
            if (!rule.is_array() || rule.size() != 2 || !rule[0].is_string() || !rule[1].is_string())
                throw TypeError("a sitemap rule is a pair of a pattern and a callback name");
            // rule_for binds parse whatever name is stored, so another name accepted here would
            // silently run the wrong callback.
            if (rule[1].get<std::string>() != "parse")
                throw AttributeError("spider has no callback named " + rule[1].get<std::string>());
            rules_.emplace_back(Regex(rule[0].get<std::string>()), rule[1].get<std::string>());
        }
    } else {
        rules_.emplace_back(Regex(""), "parse");
    }
    if (const Value* follow = kwargs.find("sitemap_follow"); follow && follow->is_array()) {
        for (const auto& pattern : *follow) follow_.emplace_back(pattern.get<std::string>());
    } else {
        follow_.emplace_back("");
    }
    // Only a boolean true turns this on; 1 or "true" leaves it off.
    if (const Value* alt = kwargs.find("sitemap_alternate_links")) sitemap_alternate_links = alt->is_boolean() && alt->get<bool>();
}

Callback SitemapSpider::sitemap_callback() {
    // The callback holds a bare `this`, so the spider must outlive every request carrying it.
    return [this](Response& r) { return parse_sitemap(r); };
}

Generator<Request> SitemapSpider::start() {
    for (const auto& url : sitemap_urls) {
        if (!has_scheme(url, logger())) continue;
        co_yield Request(url, sitemap_callback());
    }
}

Generator<Request> SitemapSpider::parse_sitemap(Response& response) {
    if (response.url().ends_with("/robots.txt")) {
        auto steps = parse_robots_txt(response);
        for (auto& r : steps) co_yield std::move(r);
    } else {
        auto steps = parse_sitemap_body(response);
        for (auto& r : steps) co_yield std::move(r);
    }
}

// Follow patterns are not applied here, but each URL taken uses up a slot of the cap shared with
// indexes.
Generator<Request> SitemapSpider::parse_robots_txt(Response& response) {
    for (auto& url : sitemap_urls_from_robots(response.text(), response.url())) {
        if (!take_followed_sitemap()) break;
        co_yield Request(url, sitemap_callback());
    }
}

Generator<Request> SitemapSpider::parse_sitemap_body(Response& response) {
    auto body = get_sitemap_body(response);
    if (!body) {
        logger().warning("Ignoring invalid sitemap: <%d %s>", response.status(), redact_url(response.url()));
        co_return;
    }
    long long max = settings().get_int("DOWNLOAD_MAXSIZE", 0);
    // A negative setting must become 0 before the cast, or it would turn into a huge bound. The
    // parser views the response's bytes, so the response must stay alive until this sequence ends.
    Sitemap sitemap(body->bytes, body->gzip, max > 0 ? static_cast<std::size_t>(max) : 0, response.url());
    sitemap.set_deadline(close_deadline());
    // Declared after `sitemap`, which it reads from, so it is destroyed first.
    auto entries = sitemap_filter(sitemap.entries());
    if (sitemap.type() == "sitemapindex") {
        auto steps = parse_sitemap_index(std::move(entries));
        for (auto& r : steps) co_yield std::move(r);
    } else if (sitemap.type() == "urlset") {
        auto steps = parse_urlset(std::move(entries));
        for (auto& r : steps) co_yield std::move(r);
    }
    // These reports come after the walk because the counts grow as entries are pulled. A root of
    // another type yields no request but still reaches them.
    if (sitemap.skipped() > 0)
        logger().warning("Skipped %zu entries of sitemap %s holding more than %zu bytes each", sitemap.skipped(),
                         redact_url(response.url()), Sitemap::kMaxEntryBytes);
    if (sitemap.ignored_tail() > 0)
        logger().warning("Ignored %zu bytes after the gzip data of sitemap %s: they begin no gzip member",
                         sitemap.ignored_tail(), redact_url(response.url()));
    if (!sitemap.error().empty())
        logger().warning("Stopped reading sitemap %s: %s; the locations before are kept", redact_url(response.url()),
                         sitemap.error());
}

Generator<Request> SitemapSpider::parse_sitemap_index(Generator<SitemapEntry> entries) {
    for (auto& loc : iterloc(std::move(entries), sitemap_alternate_links)) {
        for (const auto& pattern : follow_) {
            if (pattern.search(loc)) {
                if (!take_followed_sitemap()) co_return;
                co_yield Request(loc, sitemap_callback());
                // One request per location: without this, a location matching two patterns would
                // be requested twice and use two slots.
                break;
            }
        }
    }
}

std::optional<Callback> SitemapSpider::rule_for(const std::string& url) {
    for (const auto& [pattern, name] : rules_)
        if (pattern.search(url)) return Callback([this](Response& r) { return parse(r); });
    return std::nullopt;
}

// With a cap of 2, two calls return true and bring the count to 2. The third warns and moves it to
// 3, so the fourth is refused silently.
bool SitemapSpider::take_crawl_location() {
    long long cap = settings().get_int("SITEMAP_CRAWLED_URLS_MAX", 0);
    if (cap > 0 && crawled_ >= cap) {
        if (crawled_++ == cap)
            logger().warning("Queued %lld sitemap locations (SITEMAP_CRAWLED_URLS_MAX): the rest are not crawled", cap);
        return false;
    }
    ++crawled_;
    return true;
}

bool SitemapSpider::take_followed_sitemap() {
    long long cap = settings().get_int("SITEMAP_FOLLOWED_URLS_MAX", 0);
    if (cap > 0 && followed_ >= cap) {
        if (followed_++ == cap)
            logger().warning("Followed %lld sitemaps named by sitemap indexes and robots.txt files "
                             "(SITEMAP_FOLLOWED_URLS_MAX): the rest are not read",
                             cap);
        return false;
    }
    ++followed_;
    return true;
}

Generator<Request> SitemapSpider::parse_urlset(Generator<SitemapEntry> entries) {
    for (auto& loc : iterloc(std::move(entries), sitemap_alternate_links)) {
        auto callback = rule_for(loc);
        if (!callback) continue;
        // Asked after the rule check, so locations that match no rule use no slot.
        if (!take_crawl_location()) break;  // the rest of the sitemap is not read
        co_yield Request(loc, std::move(*callback));
    }
}

// The order matters: a body starting with the gzip signature is inflated even when its URL ends
// with .xml, while a .xml.gz body without it is read as plain XML.
std::optional<SitemapSpider::SitemapBody> SitemapSpider::get_sitemap_body(const Response& response) const {
    const std::string& body = response.body();
    if (response.kind() == ResponseKind::xml) return SitemapBody{body, false};
    if (body.size() >= 3 && body.compare(0, 3, "\x1f\x8b\x08") == 0) return SitemapBody{body, true};
    if (response.url().ends_with(".xml") || response.url().ends_with(".xml.gz")) return SitemapBody{body, false};
    return std::nullopt;
}

}  // namespace zanth_tessel::net::crawl
