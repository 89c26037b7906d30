/*
 * Holds the steps the spiders share at both ends of a crawl: reading keywords and making start
 * requests, then turning a response or an exception into reportable content. The HTML helpers read
 * the Content-Type first and decode the body just for HTML.
 */
#include "zanth_tessel/downloader/html/scraper/scraper/spiders/spider_utils.hpp"

#include "formats/text/text_decoding.hpp"
#include "support/errors.hpp"
#include "zanth_tessel/loader/html/utils/page_text.hpp"

namespace zanth_tessel::downloader::html::scraper {

// Call this from a catch handler: the bare throw ends the process when no exception is active.
ErrorValue current_error_value() {
    try {
        throw;
    } catch (const Exception& e) {
        // Keeps the kind, by which raise_error_value later picks the exception to throw; other
        // standard exceptions share the kind "Exception".
        return {e.kind(), e.message()};
    } catch (const std::exception& e) {
        return {"Exception", e.what()};
    }
}

}  // namespace zanth_tessel::downloader::html::scraper

namespace zanth_tessel::downloader::html::scraper::spiders {

SpiderCallback callback_from(const Kwargs& kwargs) {
    if (const auto* cb = kwargs.object<SpiderCallback>("callback")) return *cb;
    return {};
}

std::string get_content_type(const net::crawl::Response& response) {
    return text::decode_text(response.headers().get("Content-Type").value_or(""), "utf-8");
}

std::string html_text_or_empty(const net::crawl::Response& response) {
    const std::string type = get_content_type(response);
    return type.find("text/html") != std::string::npos ? loader::PageText::decode(response.body(), type) : std::string();
}

std::string take_html_text_or_empty(net::crawl::Response& response) {
    // Copied out before the body is taken, since decoding needs both. A response that is not HTML
    // keeps its body.
    const std::string type = get_content_type(response);
    return type.find("text/html") != std::string::npos ? loader::PageText::decode(response.take_body(), type)
                                                        : std::string();
}

Value browser_meta() {
    return {{"playwright", true},
            {"playwright_page_methods", Value::array({{{"method", "wait_for_timeout"}, {"args", Value::array({5000})}}})}};
}

std::vector<std::string> list_keyword(const Kwargs& kwargs, std::string_view name) {
    const Value* v = kwargs.find(name);
    return v ? net::crawl::string_list(*v) : std::vector<std::string>{};
}

// A coroutine that holds `spider` by reference, so the spider must outlive the generator; `meta`
// and `errback` are its own copies.
Generator<net::crawl::Request> start_requests(const net::crawl::Spider& spider, Value meta, net::crawl::Errback errback) {
    for (const auto& url : spider.start_urls) {
        if (!net::crawl::has_scheme(url, spider.logger())) continue;
        net::crawl::Request request(url);
        // Copied, not moved, because the next URL needs it again.
        request.meta = meta;
        request.errback = errback;
        co_yield std::move(request);
    }
}

}  // namespace zanth_tessel::downloader::html::scraper::spiders
