#pragma once
// The URL normal forms the crawl compares and requests (net/url_quote): canonicalize_url for
// request fingerprints and link uniqueness, safe_url_string for every extracted or redirected URL.
#include "net/url_quote.hpp"

namespace zanth_tessel::net::crawl {

using net::canonicalize_url;
using net::safe_url_string;

}  // namespace zanth_tessel::net::crawl
