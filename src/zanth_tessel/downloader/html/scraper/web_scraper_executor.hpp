#pragma once
// WebScraperExecutor: runs one crawl of one spider class on a thread of its own and returns the
// (URL, content) pairs the spider reported: empty contents dropped, the last report of a URL
// winning at the place of its first. The crawl hands each report to the calling thread as it
// comes and ends with the error that stopped it, if any, which the caller raises with its kind
// and message. A thread rather than a forked child: a fork of a host whose other threads hold
// locks (TLS, allocators, logging) could leave the crawl waiting on one for ever. When the
// caller set CLOSESPIDER_TIMEOUT, the caller waits until 120 s after it, then stops the crawl and
// raises TimeoutError; otherwise a crawl of any length is waited for.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "net/crawl/spider.hpp"
#include "support/kwargs.hpp"
#include "zanth_tessel/downloader/html/scraper/crawl_content.hpp"

namespace zanth_tessel::downloader::html::scraper {

// The address fetched before each crawl (any answer counts as connected).
std::string connectivity_probe_url();
void set_connectivity_probe_url(std::string url);

class WebScraperExecutor {
public:
    using Pair = std::pair<std::string, Content>;

    // `urls` are the start (or sitemap) URLs; the keyword "spider_type" (a
    // `const net::crawl::SpiderType*` object) chooses the spider, ScrapeSpider by default;
    // another value under that name raises TypeError.
    WebScraperExecutor(std::vector<std::string> urls, Kwargs kwargs = {});

    // ZyteApiKeyNotProvidedException for the Zyte spider without a key; an empty list when the
    // probe fails (with a warning naming the probe's address); otherwise the crawl's pairs.
    std::vector<Pair> get_url_content_pairs();

    // Each report as it arrives from the crawl, so a caller can write it and let it go: empty
    // contents are dropped already, a URL may come again (the later report replaces the earlier,
    // as in the pairs). False when the probe failed and nothing was crawled. Errors as above.
    using ReportSink = std::function<void(const std::string& url, Content content)>;
    bool for_each_report(const ReportSink& sink);

    const Kwargs& kwargs() const { return kwargs_; }
    const net::crawl::SpiderType& spider() const { return *spider_; }

    static bool is_connected_to_internet();

private:
    Kwargs kwargs_;
    const net::crawl::SpiderType* spider_;
};

// Raises the exception of `kind` with `message` (the library's kinds; an unknown kind becomes a
// RuntimeError that keeps the kind's name in front of the message).
[[noreturn]] void raise_error_value(const ErrorValue& error);

}  // namespace zanth_tessel::downloader::html::scraper
