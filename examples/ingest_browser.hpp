#pragma once
// ingest --fetch browser: the page at URL rendered by a headless Chromium and written as one page
// record into `folder` (the URL mode's temporary folder or --keep DIR). The record then goes to
// the HTML loader like the one `--fetch page` writes.
#include <string>
#include <vector>

#include "zanth_tessel/downloader/html/playwright_downloader.hpp"

namespace ingest {

inline std::vector<std::string> fetch_browser(const std::string& url, const std::string& folder) {
    zanth_tessel::downloader::html::PlaywrightDownloader downloader;
    return downloader.download(url, folder);
}

}  // namespace ingest
