#pragma once
// The crawl engine: one thread driving libcurl's multi interface. It pulls the spider's start
// requests lazily, schedules requests (duplicate and offsite filters, depth limit, http and https
// only), downloads them within the concurrency limits (per host too), follows redirects and meta
// refreshes, retries failures, drops error statuses (to the errback), hands responses to their
// callbacks and schedules what those produce, until nothing is left, a close bound the caller set
// is reached (CLOSESPIDER_PAGECOUNT, CLOSESPIDER_TIMEOUT) or a stop is requested.
#include <memory>
#include <stop_token>
#include <string>

#include "net/crawl/spider.hpp"

namespace zanth_tessel::net::crawl {

struct CrawlStats {
    std::size_t responses = 0;       // responses received, redirects included
    std::size_t requests = 0;        // downloads started
    std::size_t peak_held_bytes = 0; // the most response bytes held at once by plain transfers
    std::string finish_reason;       // "finished", "closespider_pagecount", "closespider_timeout", "cancelled", ...
};

class Engine {
public:
    // `settings` should be frozen; NotImplementedError when DOWNLOAD_HANDLERS names a handler
    // that this build does not have. A stop request closes the crawl ("cancelled") within a
    // second.
    Engine(Spider& spider, const Settings& settings, std::stop_token stop = {});
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    CrawlStats run();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// One crawl of a spider class: the engine's defaults, the class's settings at priority "spider",
// the spider made through from_crawler (which may set more), the settings frozen, the engine run.
CrawlStats crawl(const SpiderType& type, const Kwargs& kwargs, std::stop_token stop = {});

// Runs the one-time set-up of the libraries a crawl uses (libcurl, libxml2), which is not safe
// to race with another thread's first use.
void prepare_libraries();

// The fingerprint the duplicate filter compares: method, canonical URL and body.
std::string request_fingerprint(const Request& request);

}  // namespace zanth_tessel::net::crawl
