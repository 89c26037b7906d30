#pragma once
// The downloader package.
#include "zanth_tessel/downloader/base_downloader.hpp"
#include "zanth_tessel/downloader/retryable_downloader.hpp"
#include "zanth_tessel/downloader/direct_file_url_downloader.hpp"
#include "zanth_tessel/downloader/google_drive_downloader.hpp"
#include "zanth_tessel/downloader/vetra_crawl_downloader.hpp"
#include "zanth_tessel/downloader/vetra_search_downloader.hpp"
