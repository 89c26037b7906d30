/*
 * Prints linked HTML pages to PDF files and then reports their text through the callback. Requests
 * are marked so that the browser page comes along with the response; parse_web prints from that
 * page, closes it and passes the body on. It yields no requests, which is what ends the crawl at
 * the linked pages. Errors during a capture become error values for the callback, so one bad page
 * does not stop the others.
 */
#include "zanth_tessel/downloader/html/scraper/scraper/spiders/crawl_pdf_spider.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "net/browser/page.hpp"
#include "net/url.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "support/errors.hpp"
#include "support/text.hpp"
#include "support/unique_fd.hpp"
#include "zanth_tessel/downloader/html/scraper/scraper/spiders/spider_utils.hpp"
#include "zanth_tessel/downloader/html/utils/web_utils.hpp"

namespace zanth_tessel::downloader::html::scraper::spiders {

using net::crawl::Request;
using net::crawl::Response;

namespace {

constexpr std::size_t kNameCodePoints = 60;

// The first `n` code points of UTF-8 text.
std::string first_code_points(const std::string& text, std::size_t n) {
    // Steps over a lead byte and then its continuation bytes, so the cut never splits a character:
    // for "éa" and n = 1, i goes to 1, then 2, and both bytes of "é" are kept.
    std::size_t i = 0;
    for (std::size_t count = 0; i < text.size() && count < n; ++count) {
        ++i;
        while (i < text.size() && text::is_continuation_byte(text[i])) ++i;
    }
    return text.substr(0, i);
}

void write_all(int fd, const std::string& bytes, const std::string& name) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write() may take fewer bytes than asked, so the loop goes on from done; an interrupted
        // call is simply repeated.
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw_os_error(errno, name);
        done += static_cast<std::size_t>(n);
    }
}

void set_capture_meta(Value& meta) {
    meta["playwright"] = true;
    // Without this key the response would bring no page, and parse_web needs one to print.
    meta["playwright_include_page"] = true;
    meta["playwright_page_methods"] = browser_meta()["playwright_page_methods"];
}

}  // namespace

std::string write_new_pdf(const std::string& stem, const std::string& bytes) {
    for (int attempt = 1;; ++attempt) {
        std::string name = stem + (attempt == 1 ? "" : "_" + std::to_string(attempt)) + ".pdf";
        // O_EXCL makes the test for a free name and the creation one step, so two writers cannot
        // end up with the same file.
        UniqueFd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!fd) {
            // Only a taken name moves on to the next suffix; any other error, such as a missing
            // permission, would repeat for each name and is thrown.
            if (errno == EEXIST || errno == ELOOP) continue;
            throw_os_error(errno, name);
        }
        write_all(fd.get(), bytes, name);
        // Some file systems report a failed write only at close, so its result counts too.
        if (fd.close() != 0) throw_os_error(errno, name);
        return name;
    }
}

const net::crawl::SpiderType& CrawlPDFSpider::type() {
    static const net::crawl::SpiderType t{"CrawlPDFSpider", &CrawlBaseSpider::type(), CrawlBaseSpider::type().custom_settings,
                                          make_spider<CrawlPDFSpider>};
    return t;
}

Generator<Request> CrawlPDFSpider::start() {
    Value meta = Value::object();
    set_capture_meta(meta);
    return start_requests(*this, std::move(meta), own_errback());
}

// Reached through the parent's default rule for each extracted link; the override adds the page
// request that the parent's version does not set itself.
Request CrawlPDFSpider::add_playwright(Request request, const Response&) {
    set_capture_meta(request.meta);
    request.errback = own_errback();
    return request;
}

net::browser::PdfOptions CrawlPDFSpider::print_options() const {
    // The print blocks the crawl's loop: it gets the navigation's limit, and ends by the
    // close-spider deadline so that bound still fires and the crawl returns what it captured.
    net::browser::PdfOptions options;
    long long limit = settings().get_int("PLAYWRIGHT_DEFAULT_NAVIGATION_TIMEOUT", 30000);
    options.timeout_ms = limit > 0 ? static_cast<long>(limit) : 30000;
    if (auto deadline = close_deadline()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now()).count();
        // With a limit of 30000 and 12000 ms left the print gets 12000; with the deadline already
        // past, left is negative and becomes 1, so the timeout is never zero or negative.
        options.timeout_ms = static_cast<long>(std::clamp<long long>(left, 1, options.timeout_ms));
    }
    return options;
}

Generator<Request> CrawlPDFSpider::parse_web(Response& response) {
    try {
        std::string content;
        if (get_content_type(response).find("text/html") != std::string::npos) {
            const auto& page = response.page();
            if (!page) throw KeyError("'playwright_page'");
            std::string stem = first_code_points(utils::clean_url(response.url()), kNameCodePoints);
            // The print needs the open page, so it comes before close().
            write_new_pdf(stem, page->pdf(print_options()));
            page->close();
            logger().info("Saved PDF for %s", net::redact_url(response.url()));
            content = take_html_text_or_empty(response);
        }
        if (!callback) throw TypeError("'NoneType' object is not callable");
        callback(response.url(), Content(std::move(content)));
    } catch (const std::exception& e) {
        logger().error("Failed to parse web: %s", e.what());
        // An exception thrown by the callback itself also lands here, so the callback can run
        // twice for one URL.
        if (callback) callback(response.url(), Content(current_error_value()));
    }
    co_return;
}

}  // namespace zanth_tessel::downloader::html::scraper::spiders
