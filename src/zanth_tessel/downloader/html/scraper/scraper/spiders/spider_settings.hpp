#pragma once
// The parts the spiders' settings tables are made of. Each spider type lists the parts in its own
// order and adds what is its own; the order is kept because a table is an ordered mapping that a
// host may print or compare.
#include <initializer_list>

#include "support/value.hpp"

namespace zanth_tessel::downloader::html::scraper::spiders::spider_settings {

// LOG_LEVEL "INFO".
Value log_level();
// DOWNLOAD_HANDLERS for http and https through the browser, and PLAYWRIGHT_LAUNCH_OPTIONS
// (headless).
Value browser_handlers();
// PLAYWRIGHT_MAX_PAGES_PER_CONTEXT 4 and PLAYWRIGHT_DEFAULT_NAVIGATION_TIMEOUT 180000 (ms).
Value browser_pages();
// SCHEDULER_PRIORITY_QUEUE (downloader-aware) and CONCURRENT_REQUESTS 100.
Value scheduling();
// AUTOTHROTTLE_ENABLED and AUTOTHROTTLE_TARGET_CONCURRENCY 3.
Value autothrottle();
// DNS_TIMEOUT 180 (s) and RETRY_TIMES 2.
Value retries();
// TWISTED_REACTOR (the asyncio one).
Value asyncio_reactor();
// FEED_EXPORT_ENCODING "utf-8".
Value feed_encoding();
// FILE_DIRECTORY_NAME "files".
Value file_directory();

// The parts' entries in order; an entry whose name an earlier part set replaces it in its place.
Value table(std::initializer_list<Value> parts);

}  // namespace zanth_tessel::downloader::html::scraper::spiders::spider_settings
