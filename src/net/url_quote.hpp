#pragma once
// Percent-encoding with the results of Python 3.11's urllib.parse (quote, unquote, urlencode) and
// the URL normalisers crawlers use (w3lib's safe_url_string and canonicalize_url). Strings are
// UTF-8; encoding works on bytes, so any byte outside the safe set is escaped.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zanth_tessel::net {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// quote(text, safe): every byte other than ASCII letters, digits, "_.-~" and the ASCII characters
// of `safe` as %XX (upper-case hex).
std::string quote(std::string_view text, std::string_view safe = "/");
// quote_plus(text, safe): as quote, with a space as "+".
std::string quote_plus(std::string_view text, std::string_view safe = "");
// unquote_to_bytes: each %XX (two hex digits) becomes its byte; anything else stays as written.
std::string unquote_to_bytes(std::string_view text);
// unquote(text): the %XX runs decoded as UTF-8, each ill-formed part replaced by U+FFFD.
std::string unquote(std::string_view text);
// unquote_plus: "+" as a space, then unquote.
std::string unquote_plus(std::string_view text);
// urlencode(pairs): "k=v" joined by "&", keys and values through quote_plus.
std::string urlencode(const QueryPairs& pairs);

// Python's IDNA 2003 codec ("idna"): labels with non-ASCII characters nameprepped and written as
// "xn--" punycode; ASCII labels kept as written. Throws ValueError for an empty or too long label.
std::string idna_encode(std::string_view host);

// A URL made safe to request, as w3lib's safe_url_string: outer C0 controls and spaces stripped,
// the host IDNA-encoded (kept as written where that fails), user info, path, query and fragment
// percent-encoded where a browser would. ValueError for a port outside 0..65535.
std::string safe_url_string(std::string_view url, bool quote_path = true);

// A URL as requests prepares it before sending: outer whitespace stripped, characters the user
// info may not hold ("@" among them) percent-encoded, a non-ASCII host IDNA-encoded, and the rest
// requoted (escapes of unreserved characters decoded, everything outside the URL's characters,
// a space, tab, CR or LF among them, as %XX; a stray "%" as %25).
std::string requests_url(std::string_view url);

// A URL's canonical form, as w3lib's canonicalize_url: query arguments sorted (";" and "&" both
// separate them), escapes normalised, host lower-cased and IDNA-encoded, the fragment dropped
// unless kept, an empty path as "/".
std::string canonicalize_url(std::string_view url, bool keep_blank_values = true, bool keep_fragments = false);

// parse_qsl on bytes (w3lib's parse_qsl_to_bytes): pairs split at "&" and ";", "+" as a space,
// %XX decoded to bytes.
QueryPairs parse_qsl_to_bytes(std::string_view query, bool keep_blank_values = false);

}  // namespace zanth_tessel::net
