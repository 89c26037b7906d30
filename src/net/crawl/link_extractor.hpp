#pragma once
// Links of an HTML response: href of every a and area element in document order, HTML white
// space stripped, resolved against <base> (else the response URL), made safe, then filtered:
// http, https, ftp and file only, none ending in an ignored extension, each canonical URL once.
#include <string>
#include <vector>

#include "net/crawl/response.hpp"

namespace zanth_tessel::net::crawl {

struct Link {
    std::string url;
    std::string text;
    bool nofollow = false;
};

class LinkExtractor {
public:
    // `canonicalize`: the links' URLs are given in canonical form.
    explicit LinkExtractor(bool canonicalize = false) : canonicalize_(canonicalize) {}

    // The links of a text response; none for a response that is not text. ValueError from the
    // HTML parser for a page beyond its limits.
    std::vector<Link> extract_links(const Response& response) const;

private:
    bool canonicalize_;
};

// Whether the path of `url` ends in one of the extensions the link extractor skips.
bool has_ignored_extension(const std::string& url);

}  // namespace zanth_tessel::net::crawl
