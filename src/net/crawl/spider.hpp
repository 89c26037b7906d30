#pragma once
// Spider: what a crawl runs. A spider class is described by a SpiderType (its name, its base, its
// own complete settings table and a factory); a derived type's table replaces its base's. The
// crawler applies the table at priority "spider", makes the spider through the factory (which may
// set more settings), freezes the settings and runs the engine.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <chrono>
#include <optional>

#include "net/crawl/request.hpp"
#include "net/crawl/response.hpp"
#include "net/crawl/settings.hpp"
#include "support/kwargs.hpp"

namespace zanth_tessel::logging {
class Logger;
}

namespace zanth_tessel::net::crawl {

class Spider;

struct SpiderType {
    std::string class_name;  // "ScrapeSpider", ...
    const SpiderType* base = nullptr;
    Value custom_settings = Value::object();  // ordered; replaces the base's table
    // from_crawler: makes the spider with the crawl's settings (still writable) and keywords.
    std::function<std::unique_ptr<Spider>(Settings& settings, const Kwargs& kwargs)> from_crawler;

    // True when this type is `other` or derives from it.
    bool derives_from(const SpiderType& other) const;
};

class Spider {
public:
    // Keeps every keyword as an attribute; reads none itself.
    Spider(std::string name, const Kwargs& kwargs);
    virtual ~Spider();
    Spider(const Spider&) = delete;
    Spider& operator=(const Spider&) = delete;

    const std::string& name() const { return name_; }
    const Kwargs& attributes() const { return attributes_; }
    // Read by the engine's offsite filter; empty: every host allowed.
    std::vector<std::string> allowed_domains;
    std::vector<std::string> start_urls;

    // The crawl's settings, attached by from_crawler.
    Settings& settings() const;
    void attach(Settings& settings) { settings_ = &settings; }
    // The spider's own logger, named after name().
    logging::Logger& logger() const;

    // The start requests, pulled lazily: by default Request(url, dont_filter) per start URL.
    virtual Generator<Request> start();
    // The default callback; the base class's raises NotImplementedError.
    virtual Generator<Request> parse(Response& response);

    // When the close-spider time bound will end the crawl (set by the engine while it runs): a
    // spider's own blocking waits (a browser print) end by then, so the bound can fire.
    std::optional<std::chrono::steady_clock::time_point> close_deadline() const { return close_deadline_; }
    void set_close_deadline(std::chrono::steady_clock::time_point at) { close_deadline_ = at; }

    // Applies the keyword `custom_settings` (a mapping) at priority "spider"; TypeError for
    // another value.
    static void apply_custom_settings(Settings& settings, const Kwargs& kwargs);

private:
    std::string name_;
    Kwargs attributes_;
    Settings* settings_ = nullptr;
    mutable std::shared_ptr<logging::Logger> logger_;
    std::optional<std::chrono::steady_clock::time_point> close_deadline_;
};

// The plain Spider and SitemapSpider class descriptors (the bases the executor tests against).
const SpiderType& spider_type();
const SpiderType& sitemap_spider_type();
const SpiderType& crawl_spider_type();

// Whether `url` has a scheme; logs "Missing scheme in request url: URL" when it has none, so a
// start URL without one is skipped and the ones after it are still crawled.
bool has_scheme(const std::string& url, logging::Logger& log);

// A list of texts from a keyword value: a list of texts, or one text as a one-element list.
std::vector<std::string> string_list(const Value& value);

}  // namespace zanth_tessel::net::crawl
