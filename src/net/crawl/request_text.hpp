#pragma once
// Small readings of a request's URL shared by the crawl's parts: how a request is named in the
// log, its scheme, host and origin key.
#include <string>

#include "net/crawl/request.hpp"

namespace zanth_tessel::net::crawl {

// "<GET http://host/path>", credentials left out.
std::string describe(const Request& request);
// The scheme in lower case, "" when the URL has none.
std::string scheme_of(const std::string& url);
bool is_http_scheme(const std::string& scheme);
// The host name, "" when the URL cannot be split.
std::string host_of(const std::string& url);
// "scheme://netloc", "" when the URL cannot be split.
std::string netloc_key(const std::string& url);

}  // namespace zanth_tessel::net::crawl
