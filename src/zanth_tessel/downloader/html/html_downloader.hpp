#pragma once
// HTMLDownloader: web pages through a crawl (WebScraperExecutor) into page records, one JSON file
// per fetched page ({"element_metadata", "content", "markdown"?}), or the URLs that sitemaps list
// into a text file. The constructor's keywords are stored; each call works on a deep copy with
// the call's keywords laid over it.
#include <memory>
#include <string>
#include <vector>

#include "support/kwargs.hpp"
#include "zanth_tessel/downloader/base_downloader.hpp"
#include "zanth_tessel/downloader/html/scraper/crawl_content.hpp"

namespace zanth_tessel::logging {
class Logger;
}
namespace zanth_tessel::net::crawl {
struct SpiderType;
}

namespace zanth_tessel::downloader::html {

class HTMLDownloader : public BaseDownloader {
public:
    static constexpr int URL_INDEX = 0;
    static constexpr int CONTENT_INDEX = 1;

    explicit HTMLDownloader(Kwargs kwargs = {});

    std::vector<std::string> download(const std::string& source, const std::string& output,
                                      const Kwargs& kwargs = {}) override;
    std::vector<std::string> download_from_multiple_urls(const std::vector<std::string>& urls,
                                                         const std::string& output = ".", const Kwargs& kwargs = {});
    std::vector<std::string> download_crawl(const std::vector<std::string>& urls, const std::string& output = ".",
                                            const net::crawl::SpiderType* spider_type = nullptr,
                                            const Kwargs& kwargs = {});
    std::vector<std::string> download_sitemap(const std::vector<std::string>& urls, const std::string& output = ".",
                                              const net::crawl::SpiderType* spider_type = nullptr,
                                              const Kwargs& kwargs = {});
    void download_sitemap_links(const std::vector<std::string>& urls, const std::string& output = ".",
                                const net::crawl::SpiderType* spider_type = nullptr);

    // The page record; its Markdown is made from at most the first HTML_PARSE_MAXSIZE bytes of
    // the content (the crawl setting, from "custom_settings" or the crawl's default), with a
    // warning when it is cut.
    Value convert_to_json(const std::string& url, const std::string& html_content, bool include_markdown = false) const;
    std::string save_web_content(const std::string& url, const std::string& html_content, const std::string& output,
                                 bool include_markdown = false) const;

    const Kwargs& kwargs() const { return kwargs_; }
    Value settings() const override;
    std::string class_name() const override { return "HTMLDownloader"; }

private:
    Kwargs merged(const Kwargs& call) const;
    Kwargs with_spider(Kwargs merged, const net::crawl::SpiderType* spider_type,
                       const net::crawl::SpiderType& fallback) const;
    static bool include_markdown(const Kwargs& merged);
    static std::size_t markdown_limit(const Kwargs& merged);
    Value record_of(const std::string& url, std::string html_content, bool with_markdown, std::size_t limit) const;

    Kwargs kwargs_;
    std::shared_ptr<zanth_tessel::logging::Logger> logger_;
};

}  // namespace zanth_tessel::downloader::html
