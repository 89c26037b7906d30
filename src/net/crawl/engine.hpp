#pragma once
// The crawl engine: one thread driving libcurl's multi interface. It pulls the spider's start
// requests lazily, schedules requests (duplicate and offsite filters, depth limit, http and https
// only), downloads them within the concurrency limits (per host too), follows redirects and meta
// refreshes, retries failures, drops error statuses (to the errback), hands responses to their
// callbacks and schedules what those produce, until nothing is left or a close bound is reached
// (CLOSESPIDER_PAGECOUNT, CLOSESPIDER_TIMEOUT).
#include <memory>
#include <string>

#include "net/crawl/spider.hpp"

namespace zanth_tessel::net::crawl {

struct CrawlStats {
    std::size_t responses = 0;       // responses received, redirects included
    std::size_t requests = 0;        // downloads started
    std::string finish_reason;       // "finished", "closespider_pagecount", "closespider_timeout", ...
};

class Engine {
public:
    // `settings` should be frozen; NotImplementedError when DOWNLOAD_HANDLERS names a handler
    // that this build does not have.
    Engine(Spider& spider, const Settings& settings);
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
CrawlStats crawl(const SpiderType& type, const Kwargs& kwargs);

// Runs the one-time set-up of the libraries a crawl uses (libcurl, libxml2), so that a process
// forked afterwards finds it done and never waits on a set-up lock another thread held at the
// fork.
void prepare_libraries();

// The fingerprint the duplicate filter compares: method, canonical URL and body.
std::string request_fingerprint(const Request& request);

}  // namespace zanth_tessel::net::crawl
