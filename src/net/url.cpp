/*
 * Takes URLs apart, puts them together again and prepares them for display, all on strings and
 * without a network lookup. One group of helpers scans the text directly, such as url_scheme,
 * redact_url and url_origin. The other follows Python's urllib.parse: urlsplit cuts a URL into
 * parts, urlparse also takes the parameters off the path, urljoin merges two such results, and
 * urlunsplit writes the text back. urlsplit throws ValueError for a malformed netloc.
 * SplitResult's hostname and port read the netloc only when called, so a bad port shows up at
 * port(), not at the split.
 */
#include "net/url.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "net/url_quote.hpp"
#include "support/errors.hpp"
#include "support/repr.hpp"
#include "support/text.hpp"

namespace zanth_tessel::net {

std::string url_scheme(std::string_view url) {
    auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return "";
    std::string scheme;
    for (char c : url.substr(0, colon)) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return "";
        scheme += text::ascii_lower(c);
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
    // The authority is cut off first, so that an "@" in the path or query is not taken for the end
    // of user info.
    auto authority_end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authority_end);
    // The last "@" counts: a password that holds one itself, as in "u:p@ss@h", is still removed
    // whole.
    auto at = authority.rfind('@');
    if (at != std::string_view::npos) authority.remove_prefix(at + 1);
    out.append(authority);
    if (authority_end == std::string_view::npos) return out;
    std::string_view tail = rest.substr(authority_end);
    tail = tail.substr(0, tail.find('#'));
    const auto query_at = tail.find('?');
    out.append(tail.substr(0, query_at));
    if (query_at == std::string_view::npos) return out;
    std::string_view query = tail.substr(query_at + 1);
    out.push_back('?');
    // Walks the pairs between "&" signs. Empty pairs are copied too, so "a=1&&b=2" keeps both
    // signs, and a trailing "&" leads to one last empty pair before the loop ends.
    for (std::size_t start = 0;;) {
        const std::size_t end = query.find('&', start);
        const std::string_view pair = query.substr(start, end == std::string_view::npos ? end : end - start);
        const auto equals = pair.find('=');
        // The name is decoded for the test only, so that an escaped spelling is recognised as
        // well; the output keeps the name as it was written.
        if (equals != std::string_view::npos && is_credential_name(unquote_plus(pair.substr(0, equals))))
            out.append(pair.substr(0, equals + 1)).append("***");
        else
            out.append(pair);
        if (end == std::string_view::npos) break;
        out.push_back('&');
        start = end + 1;
    }
    return out;
}

// Looks for the words anywhere in the name, in any case: "X-Api-Key" and "access_token" match, and
// so does "author", through "auth".
bool is_credential_name(std::string_view name) {
    const std::string lower = text::ascii_lower(name);
    for (std::string_view word : {"auth", "key", "token", "secret", "password", "passwd", "cookie", "session",
                                  "signature", "sig", "credential"})
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

// Checks the scheme and nothing else; a host may still be absent. The message carries the redacted
// URL.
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

// Meant for a single component, not a whole URL, since "/" and "&" are escaped as well: "a b/c"
// becomes "a%20b%2Fc".
std::string url_encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // The bytes are read as unsigned, because isalnum and the two table lookups need values that
    // are not negative.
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

// ---- urlsplit, urlunsplit, urljoin --------------------------------------------------------------

namespace zanth_tessel::net {
namespace {

// The schemes Python's urllib.parse lists as having a netloc, allowing relative references and
// having ";" parameters.
constexpr std::array<std::string_view, 25> kUsesNetloc = {
    "",      "ftp",   "http", "gopher", "nntp", "telnet", "imap", "wais",    "file",
    "mms",   "https", "shttp", "snews", "prospero", "rtsp", "rtspu", "rsync", "svn",
    "svn+ssh", "sftp", "nfs", "git",  "git+ssh", "ws",   "wss"};
// urljoin returns the reference untouched for a scheme that is not here, such as "git". The empty
// entry lets two URLs without a scheme be joined.
constexpr std::array<std::string_view, 19> kUsesRelative = {
    "",      "ftp",  "http", "gopher", "nntp", "imap", "wais",    "file", "https", "shttp",
    "mms",   "prospero", "rtsp", "rtspu", "sftp", "svn", "svn+ssh", "ws",   "wss"};
constexpr std::array<std::string_view, 15> kUsesParams = {
    "", "ftp", "hdl", "prospero", "http", "imap", "https", "shttp", "rtsp", "rtspu", "sip", "sips", "mms", "sftp", "tel"};

// The comparison is exact. A scheme found in a URL arrives in lower case from urlsplit, but a
// default scheme passed in keeps the case it was given.
template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view scheme) {
    return std::find(list.begin(), list.end(), scheme) != list.end();
}

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_scheme_char(char c) {
    return is_ascii_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}
bool is_hex_digit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

std::string without_tabs_and_newlines(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s)
        if (c != '\t' && c != '\r' && c != '\n') out += c;
    return out;
}

// The cast matters: where char is signed, bytes from 0x80 up would compare as negative and be
// stripped along with the controls.
std::string_view strip_c0_and_space_left(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) s.remove_prefix(1);
    return s;
}
std::string_view strip_c0_and_space(std::string_view s) {
    s = strip_c0_and_space_left(s);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.remove_suffix(1);
    return s;
}

// inet_pton takes only the full dotted form with four numbers, so a short one such as "127.1" is
// not an IPv4 address here.
bool is_ipv4(const std::string& host) {
    in_addr addr{};
    return inet_pton(AF_INET, host.c_str(), &addr) == 1;
}
bool is_ipv6(const std::string& host) {
    // A zone index after "%" is allowed (non-empty, without another "%").
    std::string address = host;
    auto percent = host.find('%');
    if (percent != std::string::npos) {
        std::string zone = host.substr(percent + 1);
        if (zone.empty() || zone.find('%') != std::string::npos) return false;
        // inet_pton knows no zone index, so only the part before "%" is tested: "fe80::1%eth0" is
        // checked as "fe80::1".
        address = host.substr(0, percent);
    }
    in6_addr addr{};
    return inet_pton(AF_INET6, address.c_str(), &addr) == 1;
}

// "v" 1*HEXDIG "." 1*anything: an IPvFuture literal.
bool is_ipvfuture(std::string_view host) {
    // Starts behind the "v", which the caller has checked. For "v1.x" the loop stops at index 2,
    // on the dot, and one more character follows; "v.x" has no digit and "v1." nothing after the
    // dot, so both fail.
    std::size_t i = 1;
    while (i < host.size() && is_hex_digit(host[i])) ++i;
    return i > 1 && i < host.size() && host[i] == '.' && i + 1 < host.size();
}

void check_bracketed_host(const std::string& host) {
    if (!host.empty() && host[0] == 'v') {
        if (!is_ipvfuture(host)) throw ValueError("IPvFuture address is invalid");
        return;
    }
    // An IPv4 address gets a message of its own; without this test it would fail the next one with
    // a misleading text.
    if (is_ipv4(host)) throw ValueError("An IPv4 address cannot be in brackets");
    if (!is_ipv6(host)) throw ValueError(py::repr(host) + " does not appear to be an IPv4 or IPv6 address");
}

// Nothing may stand between the user info and "[", nor between "]" and the port's ":".
void check_bracketed_netloc(std::string_view netloc) {
    auto at = netloc.rfind('@');
    std::string_view host_and_port = at == std::string_view::npos ? netloc : netloc.substr(at + 1);
    auto open = host_and_port.find('[');
    std::string_view host;
    if (open != std::string_view::npos) {
        // For "u@[::1]:80" the part after "@" is "[::1]:80": the bracket stands at 0, the host is
        // "::1" and ":80" may follow. "x[::1]" and "[::1]x" are both refused.
        if (open > 0) throw ValueError("Invalid IPv6 URL");
        std::string_view bracketed = host_and_port.substr(open + 1);
        auto close = bracketed.find(']');
        host = bracketed.substr(0, close);
        std::string_view after = close == std::string_view::npos ? std::string_view() : bracketed.substr(close + 1);
        if (!after.empty() && after[0] != ':') throw ValueError("Invalid IPv6 URL");
    } else {
        host = host_and_port.substr(0, host_and_port.find(':'));
    }
    check_bracketed_host(std::string(host));
}

// Code points whose NFKC form holds "/", "?", "#", "@" or ":" (fullwidth and small forms, a few
// letterlike symbols and punctuation ligatures).
constexpr std::array<char32_t, 19> kNfkcDelimiters = {0x2047, 0x2048, 0x2049, 0x2100, 0x2101, 0x2105, 0x2106,
                                                      0x2a74, 0xfe13, 0xfe16, 0xfe55, 0xfe56, 0xfe5f, 0xfe6b,
                                                      0xff03, 0xff0f, 0xff1a, 0xff1f, 0xff20};

// A host that is normalised later could gain a delimiter and then split at another place, so such
// characters are refused here. A plain ASCII netloc cannot hold one and skips the decoding.
void check_netloc(const std::string& netloc) {
    bool ascii = std::all_of(netloc.begin(), netloc.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) return;
    for (char32_t cp : text::decode(netloc))
        if (std::find(kNfkcDelimiters.begin(), kNfkcDelimiters.end(), cp) != kNfkcDelimiters.end())
            throw ValueError("netloc " + py::repr(netloc) + " contains invalid characters under NFKC normalization");
}

struct ParseResult {
    SplitResult split;
    std::string params;
};

// urlparse: urlsplit, then ";" parameters of the last path segment for the schemes that have them.
ParseResult urlparse(std::string_view url, std::string_view scheme, bool allow_fragments) {
    ParseResult out{urlsplit(url, scheme, allow_fragments), ""};
    std::string& path = out.split.path;
    if (!listed(kUsesParams, out.split.scheme) || path.find(';') == std::string::npos) return out;
    std::size_t semicolon;
    // Only a ";" in the last segment begins the parameters: "/a;x/b;y=1" gives the path "/a;x/b"
    // and the parameters "y=1", and "/a;x/b" has none.
    auto slash = path.rfind('/');
    if (slash != std::string::npos) {
        semicolon = path.find(';', slash);
        if (semicolon == std::string::npos) return out;
    } else {
        semicolon = path.find(';');
    }
    out.params = path.substr(semicolon + 1);
    path.resize(semicolon);
    return out;
}

// Takes the parts by value, since the parameters are appended to the path before it is written.
std::string urlunparse(SplitResult parts, const std::string& params) {
    if (!params.empty()) parts.path += ";" + params;
    return urlunsplit(parts);
}

// Keeps empty pieces, so that a join restores the slashes: "/a/b" gives "", "a", "b". Even an
// empty path gives one piece, and merge_segments relies on that when it calls back().
std::vector<std::string> split_on_slash(const std::string& path) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        auto slash = path.find('/', start);
        out.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) return out;
        start = slash + 1;
    }
}

// Removes "." and ".." segments; ".." above the root is dropped.
std::string merge_segments(const std::vector<std::string>& segments) {
    std::vector<std::string> resolved;
    for (const std::string& segment : segments) {
        if (segment == "..") {
            if (!resolved.empty()) resolved.pop_back();
        } else if (segment != ".") {
            resolved.push_back(segment);
        }
    }
    // A path that ends in a dot segment names a directory and keeps its closing slash: "/a/b/.."
    // leaves "" and "a", and the empty piece added here makes it "/a/".
    if (segments.back() == "." || segments.back() == "..") resolved.emplace_back();
    std::string path = text::join(resolved, "/");
    return path.empty() ? "/" : path;
}

}  // namespace

// Yields the host in lower case without user info, port or brackets, and nullopt if it is empty.
std::optional<std::string> SplitResult::hostname() const {
    std::string_view info = netloc;
    auto at = info.rfind('@');
    if (at != std::string_view::npos) info.remove_prefix(at + 1);
    std::string_view host;
    auto open = info.find('[');
    if (open != std::string_view::npos) {
        host = info.substr(open + 1);
        host = host.substr(0, host.find(']'));
    } else {
        host = info.substr(0, info.find(':'));
    }
    if (host.empty()) return std::nullopt;
    auto percent = host.find('%');
    if (percent == std::string_view::npos) return text::lower(host);
    // A zone index keeps its case, unlike the address before it: "[FE80::1%Eth0]" gives
    // "fe80::1%Eth0".
    return text::lower(host.substr(0, percent)) + std::string(host.substr(percent));
}

std::optional<int> SplitResult::port() const {
    std::string_view info = netloc;
    auto at = info.rfind('@');
    if (at != std::string_view::npos) info.remove_prefix(at + 1);
    std::string_view port;
    auto open = info.find('[');
    if (open != std::string_view::npos) {
        // The port is looked for only behind the "]", because the address itself is full of
        // colons.
        std::string_view rest = info.substr(open + 1);
        auto close = rest.find(']');
        rest = close == std::string_view::npos ? std::string_view() : rest.substr(close + 1);
        auto colon = rest.find(':');
        port = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    } else {
        auto colon = info.find(':');
        port = colon == std::string_view::npos ? std::string_view() : info.substr(colon + 1);
    }
    if (port.empty()) return std::nullopt;
    bool digits = std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits) throw ValueError("Port could not be cast to integer value as " + py::repr(port));
    // Leading zeros do not count towards the length, so "0000080" is 80; a port of zeros alone
    // leaves nothing here and reads as 0.
    std::string_view significant = port.substr(std::min(port.find_first_not_of('0'), port.size()));
    // The length test has to come first: it keeps std::stoi from throwing its own out_of_range on
    // a very long number, where callers expect ValueError.
    if (significant.size() > 5 || std::stoi(std::string(port)) > 65535) throw ValueError("Port out of range 0-65535");
    return std::stoi(std::string(port));
}

// The parts are cut off in a fixed order, scheme, netloc, fragment, query, and each step shortens
// `url`; what remains at the end is the path. `scheme_in` is only a default, replaced when the URL
// names a scheme itself.
SplitResult urlsplit(std::string_view url_in, std::string_view scheme_in, bool allow_fragments) {
    std::string url = without_tabs_and_newlines(strip_c0_and_space_left(url_in));
    SplitResult out;
    out.scheme = without_tabs_and_newlines(strip_c0_and_space(scheme_in));

    auto colon = url.find(':');
    // A scheme has to begin with a letter. Otherwise the colon belongs to what follows, and "1a:b"
    // stays whole as a path.
    if (colon != std::string::npos && colon > 0 && is_ascii_alpha(url[0]) &&
        std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colon), is_scheme_char)) {
        out.scheme = text::ascii_lower(std::string_view(url).substr(0, colon));
        url.erase(0, colon + 1);
    }
    if (url.compare(0, 2, "//") == 0) {
        auto end = url.find_first_of("/?#", 2);
        out.netloc = url.substr(2, end == std::string::npos ? std::string::npos : end - 2);
        // The delimiter that ended the netloc stays in `url`, for the steps below to find.
        url.erase(0, end == std::string::npos ? url.size() : end);
        bool open = out.netloc.find('[') != std::string::npos;
        bool close = out.netloc.find(']') != std::string::npos;
        if (open != close) throw ValueError("Invalid IPv6 URL");
        if (open) check_bracketed_netloc(out.netloc);
    }
    // The fragment goes before the query, because a "?" behind "#" is part of the fragment:
    // "a#b?c" has the fragment "b?c" and no query. With fragments disallowed, the "#" stays in the
    // query or path.
    if (allow_fragments) {
        auto hash = url.find('#');
        if (hash != std::string::npos) {
            out.fragment = url.substr(hash + 1);
            url.resize(hash);
        }
    }
    auto question = url.find('?');
    if (question != std::string::npos) {
        out.query = url.substr(question + 1);
        url.resize(question);
    }
    check_netloc(out.netloc);
    out.path = std::move(url);
    return out;
}

std::string urlunsplit(const SplitResult& parts) {
    std::string url = parts.path;
    bool netloc_scheme = !parts.scheme.empty() && listed(kUsesNetloc, parts.scheme);
    if (!parts.netloc.empty() || (netloc_scheme && url.compare(0, 2, "//") != 0)) {
        // Without this slash a relative path would run into the host: "h" and "a" have to give
        // "//h/a", not "//ha".
        if (!url.empty() && url[0] != '/') url.insert(0, "/");
        url = "//" + parts.netloc + url;
    }
    if (!parts.scheme.empty()) url = parts.scheme + ":" + url;
    if (!parts.query.empty()) url += "?" + parts.query;
    if (!parts.fragment.empty()) url += "#" + parts.fragment;
    return url;
}

std::string urljoin(std::string_view base, std::string_view url, bool allow_fragments) {
    if (base.empty()) return std::string(url);
    if (url.empty()) return std::string(base);
    ParseResult b = urlparse(base, "", allow_fragments);
    // The base's scheme is the default for the reference, so one without a scheme passes the
    // comparison below.
    ParseResult r = urlparse(url, b.split.scheme, allow_fragments);
    SplitResult& target = r.split;

    // A reference with another scheme, such as "mailto:x" against an http base, stands on its own
    // and is returned as it was given.
    if (target.scheme != b.split.scheme || !listed(kUsesRelative, target.scheme)) return std::string(url);
    if (listed(kUsesNetloc, target.scheme)) {
        // A reference like "//other/x" takes nothing from the base but the scheme.
        if (!target.netloc.empty()) return urlunparse(target, r.params);
        target.netloc = b.split.netloc;
    }
    // With no path of its own, the reference points at the base's document. "?x=1" replaces the
    // query, while "#f" alone keeps the base's query too.
    if (target.path.empty() && r.params.empty()) {
        target.path = b.split.path;
        if (target.query.empty()) target.query = b.split.query;
        return urlunparse(target, b.params);
    }

    std::vector<std::string> segments;
    if (!target.path.empty() && target.path[0] == '/') {
        segments = split_on_slash(target.path);
    } else {
        std::vector<std::string> base_parts = split_on_slash(b.split.path);
        // The base's last segment is its file name and gives way to the reference: "../c" against
        // "/a/b" becomes "", "a", "..", "c" and ends as "/c". After a closing slash the last piece
        // is empty and is left for the filter below.
        if (!base_parts.back().empty()) base_parts.pop_back();
        std::vector<std::string> own = split_on_slash(target.path);
        segments = base_parts;
        segments.insert(segments.end(), own.begin(), own.end());
        // Empty inner segments would give redundant slashes on re-joining.
        if (segments.size() > 2) {
            auto inner_end = std::remove_if(segments.begin() + 1, segments.end() - 1,
                                            [](const std::string& s) { return s.empty(); });
            segments.erase(inner_end, segments.end() - 1);
        }
    }
    target.path = merge_segments(segments);
    return urlunparse(target, r.params);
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
    // In "[::1]" the last colon stands before the bracket, so the whole text is the host; in
    // "[::1]:8443" it stands behind and starts the port.
    auto bracket = authority.rfind(']');
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
        host = std::string(authority.substr(0, colon));
        port = std::string(authority.substr(colon + 1));
    }
    if (host.empty()) return "";
    // Only http and https have a default port here; with another scheme and no port given, the
    // origin is written without one.
    if (port.empty()) port = scheme == "https" ? "443" : scheme == "http" ? "80" : "";
    host = text::ascii_lower(host);
    return scheme + "://" + host + (port.empty() ? "" : ":" + port);
}

}  // namespace zanth_tessel::net
