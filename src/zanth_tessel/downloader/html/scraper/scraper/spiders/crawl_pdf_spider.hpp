#pragma once
// CrawlPDFSpider: the site crawl one level deep, each linked HTML page printed to PDF by the
// browser that loaded it before it is reported. Start pages only give their links; linked pages
// are not followed further. Captures go to the working directory, named after the cleaned URL
// (its first 60 characters, then ".pdf"); an existing file is never replaced: the capture takes
// the first free name with "_2", "_3", ... before ".pdf".
#include <string>

#include "net/browser/page.hpp"
#include "zanth_tessel/downloader/html/scraper/scraper/spiders/crawl_spider.hpp"

namespace zanth_tessel::downloader::html::scraper::spiders {

class CrawlPDFSpider : public CrawlBaseSpider {
public:
    explicit CrawlPDFSpider(const Kwargs& kwargs) : CrawlBaseSpider(kwargs, "crawl_pdf_spider") {}
    static const net::crawl::SpiderType& type();

    Generator<net::crawl::Request> start() override;
    net::crawl::Request add_playwright(net::crawl::Request request, const net::crawl::Response& response) override;
    Generator<net::crawl::Request> parse_web(net::crawl::Response& response) override;

private:
    net::browser::PdfOptions print_options() const;
};

// Writes `bytes` to `stem` + ".pdf" in the working directory, or to the first of stem_2.pdf,
// stem_3.pdf, ... that does not exist yet; never follows a symbolic link. The name used.
std::string write_new_pdf(const std::string& stem, const std::string& bytes);

}  // namespace zanth_tessel::downloader::html::scraper::spiders
