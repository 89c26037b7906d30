#pragma once
// URL normal forms of the crawl: the canonical form that request fingerprints and the link
// extractor compare, and the safe form every extracted or requested URL is given.
#include <string>
#include <string_view>

namespace zanth_tessel::net::crawl {

// The canonical form: host lower-cased (IDNA-encoded), query arguments sorted and re-encoded,
// path percent-escapes normalised, the fragment dropped unless `keep_fragments`.
std::string canonicalize_url(std::string_view url, bool keep_blank_values = true, bool keep_fragments = false);

// `url` with everything a browser would escape percent-escaped (UTF-8), the host IDNA-encoded,
// C0 controls and spaces stripped at both ends and tabs and line breaks removed.
std::string safe_url_string(std::string_view url);

}  // namespace zanth_tessel::net::crawl
