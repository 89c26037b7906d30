#include "net/url.hpp"

#include <cctype>

#include "support/errors.hpp"

namespace zanth_tessel::net {

std::string url_scheme(std::string_view url) {
    auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return "";
    std::string scheme;
    for (char c : url.substr(0, colon)) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return "";
        scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return scheme;
}

std::string redact_url(std::string_view url) {
    std::string_view rest = url;
    std::string out;
    auto sep = rest.find("://");
    if (sep != std::string_view::npos) {
        out.append(rest.substr(0, sep + 3));
        rest.remove_prefix(sep + 3);
    }
    auto authority_end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authority_end);
    auto at = authority.rfind('@');
    if (at != std::string_view::npos) authority.remove_prefix(at + 1);
    out.append(authority);
    if (authority_end == std::string_view::npos) return out;
    std::string_view tail = rest.substr(authority_end);
    out.append(tail.substr(0, tail.find_first_of("?#")));
    return out;
}

void require_http_url(std::string_view url) {
    std::string scheme = url_scheme(url);
    if (scheme != "http" && scheme != "https")
        throw ValueError("Only http and https URLs are allowed: " + redact_url(url));
}

std::string join_url(std::string_view base, std::string_view path) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    std::string out(base);
    out.append(path);
    return out;
}

std::string url_encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace zanth_tessel::net

namespace zanth_tessel::net {

std::string url_origin(std::string_view url) {
    std::string scheme = url_scheme(url);
    auto sep = url.find("://");
    if (scheme.empty() || sep == std::string_view::npos) return "";
    std::string_view authority = url.substr(sep + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string host(authority), port;
    // A port follows the last ':' outside an IPv6 literal's brackets.
    auto colon = authority.rfind(':');
    auto bracket = authority.rfind(']');
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
        host = std::string(authority.substr(0, colon));
        port = std::string(authority.substr(colon + 1));
    }
    if (host.empty()) return "";
    if (port.empty()) port = scheme == "https" ? "443" : scheme == "http" ? "80" : "";
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme + "://" + host + (port.empty() ? "" : ":" + port);
}

}  // namespace zanth_tessel::net
