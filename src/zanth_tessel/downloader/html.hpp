#pragma once
// The package of web-page downloaders: the plain-HTTP, headless-browser and Firecrawl page
// fetchers, the web crawler and the URL helpers.
#include "zanth_tessel/downloader/html/firecrawl_downloader.hpp"
#include "zanth_tessel/downloader/html/html_downloader.hpp"
#include "zanth_tessel/downloader/html/playwright_downloader.hpp"
#include "zanth_tessel/downloader/html/requests_downloader.hpp"
#include "zanth_tessel/downloader/html/utils/web_utils.hpp"
