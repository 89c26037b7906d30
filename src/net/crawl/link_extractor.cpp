/*
 * Turns the markup of a text response into a list of links, passing each href through one pipeline
 * in a fixed order. Joining and escaping come before the scheme and extension checks, because
 * those need an absolute URL, and the canonical form is computed last as the key for duplicates. A
 * URL that fails along the way costs only that link, while an error from the parser reaches the
 * caller. The set of seen URLs lives for one call, so two pages can give the same link.
 */
#include "net/crawl/link_extractor.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_set>

#include "formats/html/html_document.hpp"
#include "support/text.hpp"
#include "net/crawl/canonical_url.hpp"
#include "net/url.hpp"

namespace zanth_tessel::net::crawl {

namespace {

// Entries are lower case and have no leading dot, as the lookup expects. The array size must equal
// the number of entries: a spare slot would be an empty string, and a name ending in a dot, such
// as "file.", would match it.
constexpr std::array<std::string_view, 70> kIgnoredExtensions = {
    "7z",  "7zip", "bz2",  "rar",  "tar", "tar.gz", "xz",   "zip", "mng", "pct", "bmp", "gif",  "jpg",  "jpeg",
    "png", "pst",  "psp",  "tif",  "tiff", "ai",    "drw",  "dxf", "eps", "ps",  "svg", "cdr",  "ico",  "mp3",
    "wma", "ogg",  "wav",  "ra",   "aac", "mid",    "au",   "aiff", "3gp", "asf", "asx", "avi", "mov",  "mp4",
    "mpg", "qt",   "rm",   "swf",  "wmv", "m4a",    "m4v",  "flv", "webm", "xls", "xlsx", "ppt", "pptx", "pps",
    "doc", "docx", "odt",  "ods",  "odg", "odp",    "css",  "pdf", "exe", "bin", "rss", "dmg",  "iso",  "apk"};

std::string strip_html_whitespace(std::string_view s) {
    constexpr std::string_view ws = " \t\n\r\f";
    std::size_t b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return "";
    std::size_t e = s.find_last_not_of(ws);
    return std::string(s.substr(b, e - b + 1));
}

bool allowed_scheme(const std::string& url) {
    // Requiring "://" turns away a "mailto:" link without it. The scheme is compared as written,
    // so it must already be in lower case.
    std::size_t sep = url.find("://");
    if (sep == std::string::npos) return false;
    std::string_view scheme(url.data(), sep);
    return scheme == "http" || scheme == "https" || scheme == "file" || scheme == "ftp";
}

}  // namespace

bool has_ignored_extension(const std::string& url) {
    std::string path;
    try {
        // Only the path counts: "/get?f=a.pdf" is kept although its query ends in a listed
        // extension.
        path = urlsplit(url).path;
    } catch (const std::exception&) {
        return false;
    }
    // posixpath.splitext: the last dot of the last segment, not a leading one.
    std::size_t slash = path.rfind('/');
    std::string_view name = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
    std::size_t first = name.find_first_not_of('.');
    std::size_t dot = name.rfind('.');
    // Names such as ".pdf" or "..." have no extension: for ".pdf" the last dot is at 0 and the
    // first other character at 1.
    if (first == std::string_view::npos || dot == std::string_view::npos || dot < first) return false;
    auto ignored = [](std::string_view ext) {
        std::string lowered = text::ascii_lower(ext);
        return std::find(kIgnoredExtensions.begin(), kIgnoredExtensions.end(), lowered) != kIgnoredExtensions.end();
    };
    if (ignored(name.substr(dot + 1))) return true;
    // Double extensions of the list ("tar.gz"): the last two dotted parts together.
    std::size_t before = dot > first ? name.rfind('.', dot - 1) : std::string_view::npos;
    // For "archive.tar.gz" the last dot is at 11 and "gz" is not listed; the dot before it is at
    // 7, and "tar.gz" is.
    return before != std::string_view::npos && before >= first && ignored(name.substr(before + 1));
}

std::vector<Link> LinkExtractor::extract_links(const Response& response) const {
    std::vector<Link> links;
    if (!response.is_text()) return links;
    // A page nested past the parser's limit still gives the links of the tree it built.
    auto doc = html::HtmlDocument::parse(response.markup(), response.url(), "", html::HtmlDocument::EarlyStop::keep_tree);
    std::string base = response.url();
    // A base element without an href is passed over, and the first one with an href decides.
    for (const auto& node : doc.root().self_and_descendants_named("base")) {
        if (auto href = node.attribute("href")) {
            base = urljoin(response.url(), strip_html_whitespace(*href));
            break;
        }
    }

    std::unordered_set<std::string> seen;
    for (const auto& node : doc.root().self_and_descendants_named({"a", "area"})) {
        auto attribute = node.attribute("href");
        if (!attribute) continue;
        std::string href = strip_html_whitespace(*attribute);
        std::string url;
        try {
            url = safe_url_string(urljoin(base, href));
        } catch (const std::exception&) {
            continue;  // a link the URL splitter refuses is no link
        }
        if (!allowed_scheme(url) || has_ignored_extension(url)) continue;
        std::string canonical;
        try {
            canonical = canonicalize_url(url);
        } catch (const std::exception&) {
            continue;
        }
        // The first occurrence wins and keeps its own text and nofollow flag. The key is canonical
        // even when the link reports the URL as it was found.
        if (!seen.insert(canonical).second) continue;
        auto rel = node.attribute("rel");
        // A substring search, so a rel of "noopener nofollow" counts too.
        Link link{canonicalize_ ? canonical : url, node.text(), rel && rel->find("nofollow") != std::string::npos};
        links.push_back(std::move(link));
    }
    return links;
}

}  // namespace zanth_tessel::net::crawl
