/*
 * Reads single parts out of a request's URL without letting a splitting error escape. Callers get
 * an empty string instead, so they must treat it as unknown: all URLs that cannot be split share
 * the same empty key.
 */
#include "net/crawl/request_text.hpp"

#include <exception>

#include "net/url.hpp"
#include "support/text.hpp"

namespace zanth_tessel::net::crawl {

std::string describe(const Request& request) { return "<" + request.method + " " + redact_url(request.url) + ">"; }

std::string scheme_of(const std::string& url) {
    std::size_t colon = url.find(':');
    // Whatever precedes the first colon is returned unchecked, so "localhost:80/x" gives
    // "localhost".
    if (colon == std::string::npos) return "";
    return text::ascii_lower(std::string_view(url).substr(0, colon));
}

bool is_http_scheme(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

std::string host_of(const std::string& url) {
    try {
        return urlsplit(url).hostname().value_or("");
    } catch (const std::exception&) {
        return "";
    }
}

std::string netloc_key(const std::string& url) {
    try {
        auto parts = urlsplit(url);
        return parts.scheme + "://" + parts.netloc;
    } catch (const std::exception&) {
        return "";
    }
}

}  // namespace zanth_tessel::net::crawl
