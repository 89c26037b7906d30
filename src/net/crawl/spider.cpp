/*
 * Holds what spiders share by default: type descriptors linked by base pointers, lazy production
 * of start requests, and helpers that read keyword values. A descriptor's factory builds the
 * spider and attaches the crawl's settings; start() then yields requests as its consumer asks for
 * them. The spider stores only a pointer to those settings, so they must outlive it.
 */
#include "net/crawl/spider.hpp"

#include "net/url.hpp"
#include "support/logger.hpp"
#include "support/errors.hpp"

namespace zanth_tessel::net::crawl {

// Walks the base chain comparing addresses, not names, so a copied descriptor would not match. The
// sitemap type reaches spider_type() on its second step; the reverse test ends at a null base and
// gives false.
bool SpiderType::derives_from(const SpiderType& other) const {
    for (const SpiderType* t = this; t; t = t->base)
        if (t == &other) return true;
    return false;
}

bool has_scheme(const std::string& url, logging::Logger& log) {
    bool ok = false;
    try {
        ok = !urlsplit(url).scheme.empty();
    } catch (const std::exception&) {
        // A URL that urlsplit rejects is treated like one without a scheme, so a malformed entry
        // cannot end the start loop.
        ok = false;
    }
    if (!ok) log.error("Missing scheme in request url: %s", redact_url(url));
    return ok;
}

Spider::Spider(std::string name, const Kwargs& kwargs) : name_(std::move(name)), attributes_(kwargs) {}

Spider::~Spider() = default;

Settings& Spider::settings() const {
    if (!settings_) throw AttributeError("spider has no settings before from_crawler");
    return *settings_;
}

logging::Logger& Spider::logger() const {
    if (!logger_) logger_ = std::make_shared<logging::Logger>(name_);
    return *logger_;
}

Generator<Request> Spider::start() {
    // The loop is suspended inside start_urls between pulls, so changing that vector meanwhile
    // would invalidate its iterators.
    for (const auto& url : start_urls) {
        if (!has_scheme(url, logger())) continue;
        Request request(url);
        request.dont_filter = true;
        co_yield std::move(request);
    }
}

Generator<Request> Spider::parse(Response&) {
    throw NotImplementedError(name_ + ".parse callback is not defined");
    co_return;
}

void Spider::apply_custom_settings(Settings& settings, const Kwargs& kwargs) {
    const Value* custom = kwargs.find("custom_settings");
    if (!custom) return;
    // A null value under this key is refused too; only an absent key means no custom settings.
    if (!custom->is_object()) throw TypeError("custom_settings must be a mapping of setting names to values");
    settings.update(*custom, Priority::spider);
}

const SpiderType& spider_type() {
    static const SpiderType type{"Spider", nullptr, Value::object(), [](Settings& settings, const Kwargs& kwargs) {
                                     auto spider = std::make_unique<Spider>("spider", kwargs);
                                     spider->attach(settings);
                                     return spider;
                                 }};
    return type;
}

const SpiderType& crawl_spider_type() {
    // No factory is given, so from_crawler is empty here and must not be called.
    static const SpiderType type{"CrawlSpider", &spider_type(), Value::object(), nullptr};
    return type;
}

const SpiderType& sitemap_spider_type() {
    static const SpiderType type{"SitemapSpider", &spider_type(), Value::object(), nullptr};
    return type;
}

std::vector<std::string> string_list(const Value& value) {
    std::vector<std::string> out;
    if (value.is_null()) return out;
    if (value.is_string()) return {value.get<std::string>()};
    if (!value.is_array()) throw TypeError("expected a list of URL texts");
    for (const auto& v : value) {
        // One element that is not text rejects the whole list: ["a", 1] throws instead of
        // returning "a".
        if (!v.is_string()) throw TypeError("expected a list of URL texts");
        out.push_back(v.get<std::string>());
    }
    return out;
}

}  // namespace zanth_tessel::net::crawl
