#pragma once
// Sitemap documents: parsed with libxml2 (RECOVER, NONET, no entity substitution, no DTD), the
// type is the root element's local name, and each child element with a "loc" is one entry whose
// child texts are stripped; link@href children are its alternate-language URLs.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zanth_tessel::net::crawl {

struct SitemapEntry {
    std::map<std::string, std::string> fields;  // "loc", "lastmod", ...
    std::vector<std::string> alternate;
};

class Sitemap {
public:
    explicit Sitemap(std::string_view body);
    const std::string& type() const { return type_; }
    const std::vector<SitemapEntry>& entries() const { return entries_; }

private:
    std::string type_;
    std::vector<SitemapEntry> entries_;
};

// Each entry's location, followed by its alternates when `alternate`.
std::vector<std::string> iterloc(const std::vector<SitemapEntry>& entries, bool alternate);

// The URLs of robots.txt lines whose lstrip().lower() starts with "sitemap:", joined to `base_url`.
std::vector<std::string> sitemap_urls_from_robots(std::string_view text, const std::string& base_url);

// `body` gunzipped; nullopt when it is not gzip data or when it would exceed `max_size` bytes
// (0: no bound).
std::optional<std::string> gunzip(std::string_view body, std::size_t max_size);

}  // namespace zanth_tessel::net::crawl
