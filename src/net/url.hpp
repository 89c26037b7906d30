#pragma once
// URL helpers for clients that must never show a credential.
#include <optional>
#include <string>
#include <string_view>

namespace zanth_tessel::net {

// The URL as it may appear in a log or an error message: user info removed, the value of each
// query parameter whose name looks like a credential (is_credential_name) shown as "***", and
// the fragment (never sent) dropped. The rest of the query stays, so that pages that differ by
// it are told apart.
std::string redact_url(std::string_view url);
// Whether a header or parameter name looks like one that carries a credential ("api_key",
// "X-Auth-Token", "signature", ...): ASCII case ignored.
bool is_credential_name(std::string_view name);

// The lower-cased scheme of `url` ("" when it has none).
std::string url_scheme(std::string_view url);

// Throws ValueError unless `url` is an http or https URL.
void require_http_url(std::string_view url);

// `base` without trailing slashes, then `path` (which starts with "/").
std::string join_url(std::string_view base, std::string_view path);

// Percent-encoding of one path segment or query value (RFC 3986 unreserved characters kept).
std::string url_encode(std::string_view text);

// URL splitting and joining with the results of Python 3.11's urllib.parse (RFC 3986 splitting,
// RFC 3986 section 5 resolution, and Python's own departures from both). Bad addresses raise
// ValueError with Python's messages.
struct SplitResult {
    std::string scheme;
    std::string netloc;
    std::string path;
    std::string query;
    std::string fragment;

    // The host part of `netloc`, lower-cased (a zone after "%" kept as written); nullopt when empty.
    std::optional<std::string> hostname() const;
    // The port of `netloc`, nullopt when there is none; ValueError when it is not a number in
    // 0..65535.
    std::optional<int> port() const;
};

// urlsplit(url, scheme, allow_fragments): leading C0 controls and spaces are stripped, tabs and
// line breaks removed. ValueError for an unbalanced "[" or "]" in the netloc, a bracketed host that
// is not an IPv6 or IPvFuture address, and a netloc that NFKC normalisation would change into one
// holding "/", "?", "#", "@" or ":".
SplitResult urlsplit(std::string_view url, std::string_view scheme = "", bool allow_fragments = true);

// urlunsplit((scheme, netloc, path, query, fragment)).
std::string urlunsplit(const SplitResult& parts);

// urljoin(base, url, allow_fragments): `url` resolved against `base`.
std::string urljoin(std::string_view base, std::string_view url, bool allow_fragments = true);

}  // namespace zanth_tessel::net

namespace zanth_tessel::net {

// "scheme://host:port" of an absolute URL, lower-cased, with the scheme's default port filled in
// (80 for http, 443 for https) and user info dropped; "" when the URL has no authority. Two URLs
// with equal origins reach the same server, so a credential meant for one may go to the other.
std::string url_origin(std::string_view url);

}  // namespace zanth_tessel::net
