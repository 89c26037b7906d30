#pragma once
// The exceptions of the crawler-driven HTML downloader.
#include "zanth_tessel/downloader/html/exception/item_scrape_failed_exception.hpp"
#include "zanth_tessel/downloader/html/exception/zyte_api_key_not_provided_exception.hpp"
