#pragma once
// A downloaded response. Its class follows the framework's type table: Content-Type first, then
// Content-Disposition's file name, the URL's extension and a sniff of the body. Only text
// responses (text, HTML, XML) have an encoding and a text; only HTML responses feed a crawl rule.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "net/crawl/headers.hpp"
#include "net/crawl/request.hpp"

namespace zanth_tessel::net::browser {
class Page;
}

namespace zanth_tessel::net::crawl {

enum class ResponseKind { plain, text, html, xml };

// The class the framework's table gives a MIME type ("text/html" -> html, "text/*" -> text, ...).
ResponseKind kind_from_mimetype(std::string_view mimetype);
// The class for a response with these headers, URL and body.
ResponseKind kind_from_args(const Headers& headers, std::string_view url, std::string_view body);

class Response {
public:
    Response(std::string url, int status, Headers headers, std::string body, Request request);

    const std::string& url() const { return url_; }
    int status() const { return status_; }
    const Headers& headers() const { return headers_; }
    const std::string& body() const { return body_; }
    // Hands the body to a caller that keeps it (a spider reporting the page), leaving the
    // response with an empty one: a large page is then held once, not copied. Call it after
    // everything that reads the body, text() or markup().
    std::string take_body() { return std::exchange(body_, std::string()); }
    const Request& request() const { return request_; }
    const Value& meta() const { return request_.meta; }
    Value& meta() { return request_.meta; }
    ResponseKind kind() const { return kind_; }
    bool is_text() const { return kind_ != ResponseKind::plain; }

    // A text response's encoding (Python's name, lower case): byte-order mark, then the
    // Content-Type charset, then a <meta> or XML declaration, else "utf-8". AttributeError for a
    // response that is not text.
    const std::string& encoding() const;
    // The body decoded (invalid bytes replaced by U+FFFD), BOM removed. AttributeError for a
    // response that is not text.
    const std::string& text() const;
    // What markup parsers (link extraction) read: text() when the body is within the markup
    // limit, else the decoded first `limit` bytes of the body only, so a page that unpacks to
    // hundreds of megabytes never becomes a tree of that size. No limit until one is set.
    const std::string& markup() const;
    void set_markup_limit(std::size_t limit) { markup_limit_ = limit; }
    bool markup_cut() const { return markup_limit_ > 0 && body_.size() > markup_limit_; }

    // The browser page of a request with "playwright_include_page" (the framework's
    // meta["playwright_page"]); none otherwise. The engine closes it once the response has been
    // handled, unless the spider closed it already.
    const std::shared_ptr<browser::Page>& page() const { return page_; }
    void set_page(std::shared_ptr<browser::Page> page) { page_ = std::move(page); }

    // A request for `url` resolved against this response's URL.
    Request follow(std::string_view url, Callback callback = {}) const;

private:
    std::string url_;
    int status_;
    Headers headers_;
    std::string body_;
    Request request_;
    ResponseKind kind_;
    std::shared_ptr<browser::Page> page_;
    mutable std::optional<std::string> encoding_;
    mutable std::optional<std::string> text_;
    std::size_t markup_limit_ = 0;
    mutable std::optional<std::string> markup_;

    std::string decode(std::string_view bytes) const;
};

}  // namespace zanth_tessel::net::crawl
