#pragma once
// ingest URL... --crawl pages|site|sitemap|sitemap-links: the crawler-driven HTML downloader
// writes its page records (or the sitemap-link list) into `folder`, and their paths come back.
// --crawl-options takes a JSON object of the downloader's keywords (allowed_domains,
// custom_settings, is_follow_page, include_markdown, ...); --probe-url replaces the connectivity
// probe's address.
#include <filesystem>
#include <string>
#include <vector>

#include "support/errors.hpp"
#include "support/json.hpp"
#include "zanth_tessel/downloader/html/html_downloader.hpp"
#include "zanth_tessel/downloader/html/scraper/web_scraper_executor.hpp"

namespace ingest {

inline bool known_crawl_mode(const std::string& mode) {
    return mode == "pages" || mode == "site" || mode == "sitemap" || mode == "sitemap-links";
}

inline std::vector<std::string> crawl_pages(const std::vector<std::string>& urls, const std::string& mode,
                                            const std::string& options_json, const std::string& probe_url,
                                            const std::string& folder) {
    namespace dh = zanth_tessel::downloader::html;
    zanth_tessel::Kwargs kwargs;
    if (!options_json.empty()) {
        zanth_tessel::Value options = zanth_tessel::json::loads(options_json);
        if (!options.is_object()) throw zanth_tessel::ValueError("--crawl-options must be a JSON object");
        for (auto it = options.begin(); it != options.end(); ++it) kwargs.set(it.key(), it.value());
    }
    if (!probe_url.empty()) dh::scraper::set_connectivity_probe_url(probe_url);
    std::fprintf(stderr, "crawling %zu URL(s) (--crawl %s) into %s\n", urls.size(), mode.c_str(), folder.c_str());
    dh::HTMLDownloader downloader(kwargs);
    if (mode == "pages") return downloader.download_from_multiple_urls(urls, folder);
    if (mode == "site") return downloader.download_crawl(urls, folder);
    if (mode == "sitemap") return downloader.download_sitemap(urls, folder);
    std::filesystem::create_directories(folder);
    downloader.download_sitemap_links(urls, folder);
    std::vector<std::string> written;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().string().ends_with("_sitemap_links.txt")) written.push_back(entry.path().string());
    return written;
}

}  // namespace ingest
