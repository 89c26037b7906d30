#pragma once
// What a spider reports for a URL: a byte string (an HTML body, an empty string for a page that
// is not HTML, or the sitemap link markers "link" and "error link") or an error value.
#include <functional>
#include <string>
#include <variant>

namespace zanth_tessel::downloader::html::scraper {

struct ErrorValue {
    std::string kind;     // the exception kind, "ValueError", "UnicodeDecodeError", ...
    std::string message;  // its text
};

using Content = std::variant<std::string, ErrorValue>;

// The spider callback, `callback(url, content)`; it travels in the keywords as "callback". The
// content is the callback's to keep, so a page's body is moved along, never copied.
using SpiderCallback = std::function<void(const std::string& url, Content content)>;

// The error value of the exception being handled (call inside a catch block).
ErrorValue current_error_value();

// The text form of a content: the bytes, or the error's message.
inline const std::string& content_text(const Content& content) {
    if (const auto* bytes = std::get_if<std::string>(&content)) return *bytes;
    return std::get<ErrorValue>(content).message;
}

}  // namespace zanth_tessel::downloader::html::scraper
