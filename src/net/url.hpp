#pragma once
// URL helpers for clients that must never show a credential.
#include <string>
#include <string_view>

namespace zanth_tessel::net {

// The URL as it may appear in a log or an error message: user info removed and the query
// string and fragment dropped (keys are often passed there).
std::string redact_url(std::string_view url);

// The lower-cased scheme of `url` ("" when it has none).
std::string url_scheme(std::string_view url);

// Throws ValueError unless `url` is an http or https URL.
void require_http_url(std::string_view url);

// `base` without trailing slashes, then `path` (which starts with "/").
std::string join_url(std::string_view base, std::string_view path);

// Percent-encoding of one path segment or query value (RFC 3986 unreserved characters kept).
std::string url_encode(std::string_view text);

}  // namespace zanth_tessel::net

namespace zanth_tessel::net {

// "scheme://host:port" of an absolute URL, lower-cased, with the scheme's default port filled in
// (80 for http, 443 for https) and user info dropped; "" when the URL has no authority. Two URLs
// with equal origins reach the same server, so a credential meant for one may go to the other.
std::string url_origin(std::string_view url);

}  // namespace zanth_tessel::net
