#pragma once
// ingest URL... --crawl pages|site|sitemap|sitemap-links: the crawler-driven HTML downloader
// writes its page records (or the sitemap-link list) into `folder`, and their paths come back.
// --crawl-options takes a JSON object of the downloader's keywords (allowed_domains,
// custom_settings, is_follow_page, include_markdown, ...). The connectivity probe asks the first
// URL's own host (a crawl of an internal site contacts no outside host) unless --probe-url names
// another address. A site crawl obeys robots.txt unless the crawl options say otherwise; a
// sitemap crawl from a site root looks in its robots.txt and /sitemap.xml. A crawl that writes
// no record is an error saying why, from what the crawl itself met: the probe's failure, or
// its first warnings (a start page's error status, an invalid sitemap, a cap), else that nothing
// it reached was an HTML page. Each page that failed is a warning line of the crawl's
// ("Failed page <GET URL>: why", or the downloader's for a record it could not make); they are
// counted, and the crawl ends with a line saying how many pages it recorded and how many failed.
#include <algorithm>
#include <chrono>
#include <optional>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/errors.hpp"
#include "support/fs.hpp"
#include "support/logger.hpp"
#include "support/text.hpp"
#include "net/url.hpp"
#include "support/json.hpp"
#include "support/repr.hpp"
#include "ingest_log.hpp"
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

// What a crawl met that may say why it wrote nothing: its warnings and errors (but the notes
// that a large answer is coming), and the pages it ignored for their status. Keeps the first
// few, so a long crawl costs nothing here.
class CrawlNotes : public zanth_tessel::logging::Sink {
public:
    static constexpr std::size_t kKept = 3;
    void write(const zanth_tessel::logging::Record& record) override {
        namespace lg = zanth_tessel::logging;
        bool ignored = record.level == lg::Level::info && record.message.rfind("Ignoring response <", 0) == 0;
        if (record.level < lg::Level::warning && !ignored) return;
        if (record.message.find("larger than download warn size") != std::string::npos) return;  // not a failure
        // A page lost on the way (its download) or at the end (its record could not be made).
        for (const char* lost : {"Failed page <", "Failed to download web content from "})
            if (record.message.rfind(lost, 0) == 0) ++failed_pages;
        if (record.message.rfind("The connectivity probe ", 0) == 0) {
            probe_failed = true;
            // The probe's own failure (a refused connection, a certificate refused): the reason
            // a crawl that wrote nothing gives.
            const std::string after = "nothing is crawled: ";
            if (auto at = record.message.find(after); at != std::string::npos)
                probe_reason = record.message.substr(at + after.size(), 300);
        }
        if (notes.size() < kKept) notes.push_back(record.message.substr(0, 300));
        else ++more;
    }
    bool probe_failed = false;
    std::size_t failed_pages = 0;
    std::string probe_reason;
    std::vector<std::string> notes;
    std::size_t more = 0;
};

// One line on why a crawl from `start` wrote no record, from what the crawl itself met.
inline std::string why_nothing_was_written(const std::string& start, const std::string& mode, const CrawlNotes& met) {
    namespace net = zanth_tessel::net;
    std::string probe = zanth_tessel::downloader::html::scraper::connectivity_probe_url();
    if (met.probe_failed)
        return "the crawl wrote no record: the connectivity probe " + net::redact_url(probe) + " failed" +
               (met.probe_reason.empty() ? std::string() : ": " + met.probe_reason) +
               " (--probe-url names another address)";
    if (!met.notes.empty()) {
        std::string line = "the crawl wrote no record; it met: " + zanth_tessel::text::join(met.notes, "; ");
        if (met.more > 0) line += " (and " + std::to_string(met.more) + " more warnings)";
        return line;
    }
    bool sitemap = mode == "sitemap" || mode == "sitemap-links";
    return "the crawl wrote no record: " +
           std::string(sitemap ? "no sitemap location was found from " : "no HTML page was reached from ") +
           net::redact_url(start);
}

// A site root ("http://host/", no query) is not a sitemap: its robots.txt and /sitemap.xml are
// where a sitemap crawl looks instead (the duplicate filter fetches a sitemap both name once).
inline std::vector<std::string> sitemap_starts(const std::vector<std::string>& urls) {
    std::vector<std::string> out;
    for (const auto& url : urls) {
        std::optional<zanth_tessel::net::SplitResult> parts;
        try {
            parts = zanth_tessel::net::urlsplit(url);
        } catch (const std::exception&) {
        }
        bool root = parts && !parts->netloc.empty() && (parts->path.empty() || parts->path == "/") &&
                    parts->query.empty();
        if (!root) {
            out.push_back(url);
            continue;
        }
        std::string base = parts->scheme + "://" + parts->netloc;
        std::fprintf(stderr, "%s is a site root: its sitemaps are looked up in %s/robots.txt and %s/sitemap.xml\n",
                     zanth_tessel::net::redact_url(url).c_str(), zanth_tessel::net::redact_url(base).c_str(),
                     zanth_tessel::net::redact_url(base).c_str());
        out.push_back(base + "/robots.txt");
        out.push_back(base + "/sitemap.xml");
    }
    return out;
}

// The URLs of the sitemap-link lists at `paths`, in order.
inline std::vector<std::string> listed_urls(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const auto& path : paths)
        for (auto& line : zanth_tessel::text::split(zanth_tessel::fs::read_file(path), "\n"))
            if (!line.empty()) out.push_back(std::move(line));
    return out;
}

// Site crawls obey robots.txt unless the crawl options say otherwise, as they stay on their
// start hosts.
inline void obey_robots_by_default(zanth_tessel::Kwargs& kwargs) {
    zanth_tessel::Value custom = kwargs.contains("custom_settings") ? kwargs.get("custom_settings") : zanth_tessel::Value();
    if (custom.is_null()) custom = zanth_tessel::Value::object();
    if (!custom.is_object() || custom.contains("ROBOTSTXT_OBEY")) return;
    custom["ROBOTSTXT_OBEY"] = true;
    kwargs.set("custom_settings", custom);
    std::fprintf(stderr, "site crawl obeys robots.txt (--crawl-options '{\"custom_settings\": {\"ROBOTSTXT_OBEY\": false}}' "
                         "ignores it)\n");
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

struct CrawlOutcome {
    std::vector<std::string> paths;  // the records written (or the sitemap-link lists)
    std::size_t failed_pages = 0;
};

inline CrawlOutcome crawl_pages(const std::vector<std::string>& urls, const std::string& mode,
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
    if (mode == "site") obey_robots_by_default(kwargs);
    if (!probe_url.empty()) dh::scraper::set_connectivity_probe_url(probe_url);
    else if (!urls.empty()) dh::scraper::set_connectivity_probe_url(own_host_probe(urls.front()));
    std::vector<std::string> starts = mode == "sitemap" || mode == "sitemap-links" ? sitemap_starts(urls) : urls;
    std::fprintf(stderr, "crawling %zu URL(s) (--crawl %s) into %s\n", starts.size(), mode.c_str(), folder.c_str());
    dh::HTMLDownloader downloader(kwargs);
    std::vector<std::string> written;
    auto notes = std::make_shared<CrawlNotes>();
    {
        zanth_tessel::logging::SinkRegistration listening(notes);
        Progress progress([&](long seconds) {
            return "crawling: " + std::to_string(records_written(folder)) + " records written, " + std::to_string(seconds) +
                   " s";
        });
        if (mode == "pages") written = downloader.download_from_multiple_urls(starts, folder);
        else if (mode == "site") written = downloader.download_crawl(starts, folder);
        else if (mode == "sitemap") written = downloader.download_sitemap(starts, folder);
        else written = list_sitemap_links(downloader, starts, folder);
    }
    std::size_t failed = zanth_tessel::logging::with_lock([&] { return notes->failed_pages; });
    auto pages = [](std::size_t n) { return std::to_string(n) + (n == 1 ? " page" : " pages"); };
    if (mode != "sitemap-links")
        print_line("ingest: crawl: " + pages(written.size()) + " recorded, " + std::to_string(failed) + " failed");
    else if (failed > 0)
        print_line("ingest: crawl: " + pages(failed) + " failed");
    if (written.empty() && !urls.empty())
        throw zanth_tessel::RuntimeError(
            zanth_tessel::logging::with_lock([&] { return why_nothing_was_written(urls.front(), mode, *notes); }));
    return {std::move(written), failed};
}

}  // namespace ingest
