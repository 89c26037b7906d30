#pragma once
// The package of web-page downloaders.
#include "zanth_tessel/downloader/html/utils/web_utils.hpp"
#include "zanth_tessel/downloader/html/playwright_downloader.hpp"
