#pragma once
// What the spiders share: the callback keyword, the HTML test on Content-Type, the browser meta
// entries, the start requests and the factory that applies the keyword custom_settings.
#include <memory>
#include <string>

#include "net/crawl/spider.hpp"
#include "zanth_tessel/downloader/html/scraper/crawl_content.hpp"

namespace zanth_tessel::downloader::html::scraper::spiders {

// The "callback" keyword (a SpiderCallback object); an empty function when absent.
SpiderCallback callback_from(const Kwargs& kwargs);
// The response's Content-Type ("" when absent) decoded as strict UTF-8; UnicodeDecodeError
// otherwise.
std::string get_content_type(const net::crawl::Response& response);
// The page's text when the content type holds "text/html" (case-sensitive), else "": the body
// decoded by its byte-order mark, the header's charset, its <meta>, else the web's default
// (loader::PageText; ValueError for a charset browsers refuse).
std::string html_text_or_empty(const net::crawl::Response& response);
// The same, the body moved out of the response (Response::take_body): for a spider that reads
// nothing of the response after it. A UTF-8 page is handed on uncopied.
std::string take_html_text_or_empty(net::crawl::Response& response);
// {"playwright": true, "playwright_page_methods": [wait_for_timeout 5000]}, new every call.
Value browser_meta();
// A list keyword: a list of texts, or one text as a one-element list.
std::vector<std::string> list_keyword(const Kwargs& kwargs, std::string_view name);
// The start requests of the spiders: one per start URL that has a scheme (one without is logged
// and skipped), each with its own copy of `meta` and with `errback`.
Generator<net::crawl::Request> start_requests(const net::crawl::Spider& spider, Value meta,
                                              net::crawl::Errback errback = {});

// from_crawler of the spiders: makes T from the keywords, attaches the settings and applies the
// keyword custom_settings at priority "spider".
template <class T>
std::unique_ptr<net::crawl::Spider> make_spider(net::crawl::Settings& settings, const Kwargs& kwargs) {
    auto spider = std::make_unique<T>(kwargs);
    spider->attach(settings);
    net::crawl::Spider::apply_custom_settings(settings, kwargs);
    return spider;
}

}  // namespace zanth_tessel::downloader::html::scraper::spiders
