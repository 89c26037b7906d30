#pragma once
// ingest URL... --crawl pages|site|sitemap|sitemap-links: the crawler-driven HTML downloader
// writes its page records (or the sitemap-link list) into `folder`, and their paths come back.
// --crawl-options takes a JSON object of the downloader's keywords (allowed_domains,
// custom_settings, is_follow_page, include_markdown, ...). The connectivity probe asks the first
// URL's own host (a crawl of an internal site contacts no outside host) unless --probe-url names
// another address. A crawl that writes no record is an error saying why: the probe got no
// answer, the start page answered an error status, no sitemap was found there, or nothing it
// reached was an HTML page.
#include <algorithm>
#include <chrono>
#include <optional>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/errors.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"
#include "support/json.hpp"
#include "support/repr.hpp"
#include "ingest_progress.hpp"
#include "zanth_tessel/downloader/html/html_downloader.hpp"
#include "zanth_tessel/downloader/html/scraper/web_scraper_executor.hpp"

namespace ingest {

inline bool known_crawl_mode(const std::string& mode) {
    return mode == "pages" || mode == "site" || mode == "sitemap" || mode == "sitemap-links";
}

// "scheme://host[:port]/" of `url`, or `url` itself when it cannot be split.
inline std::string own_host_probe(const std::string& url) {
    try {
        auto parts = zanth_tessel::net::urlsplit(url);
        if (!parts.scheme.empty() && !parts.netloc.empty()) return parts.scheme + "://" + parts.netloc + "/";
    } catch (const std::exception&) {
    }
    return url;
}

// The sitemap-link list, or nothing when it lists no URL.
inline std::vector<std::string> list_sitemap_links(zanth_tessel::downloader::html::HTMLDownloader& downloader,
                                                   const std::vector<std::string>& urls, const std::string& folder) {
    std::filesystem::create_directories(folder);
    // Lists an earlier run left in the folder are not this crawl's.
    std::set<std::string> before;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) before.insert(entry.path().string());
    auto started = std::filesystem::file_time_type::clock::now();
    downloader.download_sitemap_links(urls, folder);
    std::vector<std::string> written;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::string path = entry.path().string();
        bool this_run = !before.count(path) || entry.last_write_time() >= started;
        if (this_run && path.ends_with("_sitemap_links.txt") && entry.file_size() > 0) written.push_back(path);
    }
    return written;
}

// Whether the connectivity probe answers now, asked quietly: the crawl's own probe has already
// logged its failure once.
inline bool probe_answers(const std::string& probe) {
    zanth_tessel::net::HttpClientOptions options;
    options.timeout = 5;
    options.connect_timeout = 5;
    try {
        zanth_tessel::net::HttpClient(options).get(probe);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// One line on why a crawl from `start` wrote no record, found by asking again.
inline std::string why_nothing_was_written(const std::string& start, const std::string& mode) {
    namespace net = zanth_tessel::net;
    std::string probe = zanth_tessel::downloader::html::scraper::connectivity_probe_url();
    std::string shown = net::redact_url(start);
    if (!probe_answers(probe))
        return "the crawl wrote no record: the connectivity probe " + net::redact_url(probe) +
               " got no answer (--probe-url names another address)";
    bool sitemap = mode == "sitemap" || mode == "sitemap-links";
    net::HttpClientOptions options;
    options.timeout = 30;
    options.max_body_bytes = 64u << 20;
    try {
        net::HttpClient client(options);
        net::HttpResponse response = client.get(start);
        if (!response.ok())
            return "the crawl wrote no record: " + std::string(sitemap ? "no sitemap found at " : "the start page ") + shown +
                   (sitemap ? " (HTTP " : " answered HTTP ") + std::to_string(response.status) + (sitemap ? ")" : "");
        if (sitemap && response.body.find("<urlset") == std::string::npos &&
            response.body.find("<sitemapindex") == std::string::npos && response.body.find("Sitemap:") == std::string::npos &&
            response.body.find("sitemap:") == std::string::npos)
            return "the crawl wrote no record: no sitemap found at " + shown;
    } catch (const std::exception& e) {
        return "the crawl wrote no record: the start page " + shown + " could not be fetched: " + e.what();
    }
    return "the crawl wrote no record: no HTML page was reached from " + shown;
}

// The hosts of `urls`, the default allowed_domains of a crawl: it stays on the start hosts.
inline zanth_tessel::Value start_hosts(const std::vector<std::string>& urls) {
    zanth_tessel::Value hosts = zanth_tessel::Value::array();
    for (const auto& url : urls) {
        std::optional<std::string> host;
        try {
            host = zanth_tessel::net::urlsplit(url).hostname();
        } catch (const std::exception&) {
        }
        if (host && !host->empty() && std::find(hosts.begin(), hosts.end(), *host) == hosts.end()) hosts.push_back(*host);
    }
    return hosts;
}

// The records written into `folder` so far: what a running crawl shows of its progress.
inline std::size_t records_written(const std::string& folder) {
    std::size_t count = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->path().extension() == ".json" || it->path().extension() == ".txt") ++count;
    return count;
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
    if (mode != "pages" && !kwargs.contains("allowed_domains")) {
        kwargs.set("allowed_domains", start_hosts(urls));
        std::fprintf(stderr, "crawl stays on %s (--crawl-options '{\"allowed_domains\": [...]}' names others)\n",
                     zanth_tessel::py::str(start_hosts(urls)).c_str());
    }
    if (!probe_url.empty()) dh::scraper::set_connectivity_probe_url(probe_url);
    else if (!urls.empty()) dh::scraper::set_connectivity_probe_url(own_host_probe(urls.front()));
    std::fprintf(stderr, "crawling %zu URL(s) (--crawl %s) into %s\n", urls.size(), mode.c_str(), folder.c_str());
    dh::HTMLDownloader downloader(kwargs);
    std::vector<std::string> written;
    Progress progress([&](long seconds) {
        return "crawling: " + std::to_string(records_written(folder)) + " records written, " + std::to_string(seconds) +
               " s";
    });
    if (mode == "pages") written = downloader.download_from_multiple_urls(urls, folder);
    else if (mode == "site") written = downloader.download_crawl(urls, folder);
    else if (mode == "sitemap") written = downloader.download_sitemap(urls, folder);
    else written = list_sitemap_links(downloader, urls, folder);
    if (written.empty() && !urls.empty()) throw zanth_tessel::RuntimeError(why_nothing_was_written(urls.front(), mode));
    return written;
}

}  // namespace ingest
