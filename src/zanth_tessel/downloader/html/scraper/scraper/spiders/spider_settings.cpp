/*
 * Supplies small groups of crawl settings and the function that merges them into one table. Each
 * spider's type() picks its groups and passes them to table() in the order the entries should
 * appear.
 */
#include "zanth_tessel/downloader/html/scraper/scraper/spiders/spider_settings.hpp"

namespace zanth_tessel::downloader::html::scraper::spiders::spider_settings {

Value log_level() { return {{"LOG_LEVEL", "INFO"}}; }

Value browser_handlers() {
    return {{"DOWNLOAD_HANDLERS",
             {{"http", "scrapy_playwright.handler.ScrapyPlaywrightDownloadHandler"},
              {"https", "scrapy_playwright.handler.ScrapyPlaywrightDownloadHandler"}}},
            {"PLAYWRIGHT_LAUNCH_OPTIONS", {{"headless", true}}}};
}

Value browser_pages() {
    // This timeout is in milliseconds, unlike DNS_TIMEOUT in retries(), which is in seconds:
    // 180000 here and 180 there are both three minutes.
    return {{"PLAYWRIGHT_MAX_PAGES_PER_CONTEXT", 4}, {"PLAYWRIGHT_DEFAULT_NAVIGATION_TIMEOUT", 180000}};
}

Value scheduling() {
    return {{"SCHEDULER_PRIORITY_QUEUE", "scrapy.pqueues.DownloaderAwarePriorityQueue"}, {"CONCURRENT_REQUESTS", 100}};
}

Value autothrottle() { return {{"AUTOTHROTTLE_ENABLED", true}, {"AUTOTHROTTLE_TARGET_CONCURRENCY", 3}}; }

Value retries() { return {{"DNS_TIMEOUT", 180}, {"RETRY_TIMES", 2}}; }

Value asyncio_reactor() { return {{"TWISTED_REACTOR", "twisted.internet.asyncioreactor.AsyncioSelectorReactor"}}; }

Value feed_encoding() { return {{"FEED_EXPORT_ENCODING", "utf-8"}}; }

Value file_directory() { return {{"FILE_DIRECTORY_NAME", "files"}}; }

Value table(std::initializer_list<Value> parts) {
    // Starts as an object, so an empty list of parts still gives a table and not null.
    Value out = Value::object();
    // Later parts win: {A: 1, B: 2} followed by {A: 3} gives {A: 3, B: 2}.
    for (const Value& part : parts)
        for (auto it = part.begin(); it != part.end(); ++it) out[it.key()] = it.value();
    return out;
}

}  // namespace zanth_tessel::downloader::html::scraper::spiders::spider_settings
