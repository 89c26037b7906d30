#pragma once
// Python's str operations over UTF-8 strings. Lengths and indexes count code points, and invalid
// bytes are raw units copied through unchanged, as support/utf8.hpp (included here) describes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/utf8.hpp"

namespace zanth_tessel::text {

// Python's str.isspace() set for one code point.
bool is_space(char32_t cp);
// True when `s` is non-empty and every code point is whitespace (str.isspace()).
bool is_space(std::string_view s);

// str.isprintable() for one code point (what repr() shows unescaped).
bool is_printable(char32_t cp);

// s[start:stop] with Python slice semantics (negative indexes count from the end; clamped).
std::string slice(std::string_view s, std::int64_t start, std::optional<std::int64_t> stop = std::nullopt);

// strip/lstrip/rstrip: without `chars`, Python's whitespace set; with it, those code points.
std::string strip(std::string_view s);
// The same as s = strip(s), in place.
void strip_in_place(std::string& s);
std::string lstrip(std::string_view s);
std::string rstrip(std::string_view s);
std::string strip(std::string_view s, std::string_view chars);
std::string lstrip(std::string_view s, std::string_view chars);
std::string rstrip(std::string_view s, std::string_view chars);

// str.split() on runs of whitespace (no empty pieces), with optional maxsplit (-1: no limit).
std::vector<std::string> split(std::string_view s, int maxsplit = -1);
// str.split(sep): exact separator, empty pieces kept; `sep` must not be empty (ValueError).
std::vector<std::string> split(std::string_view s, std::string_view sep, int maxsplit = -1);
// str.rsplit(sep, maxsplit).
std::vector<std::string> rsplit(std::string_view s, std::string_view sep, int maxsplit = -1);
// str.splitlines() (Python's line boundaries; keepends optional).
std::vector<std::string> splitlines(std::string_view s, bool keepends = false);
// sep.join(parts).
std::string join(const std::vector<std::string>& parts, std::string_view sep);

// str.lower()/str.upper() with Python's full Unicode case mapping ("\u00df".upper() == "SS", the
// final sigma rule of lower()); towlower/towupper are not used.
std::string lower(std::string_view s);
std::string upper(std::string_view s);
// Case changes of ASCII letters only (header names, schemes, charsets, level names); every other
// byte is kept, so UTF-8 passes through unchanged.
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
char ascii_lower(char c);
char ascii_upper(char c);
// Equality and prefix test ignoring the case of ASCII letters only.
bool ascii_iequals(std::string_view a, std::string_view b);
bool ascii_istartswith(std::string_view s, std::string_view prefix);

bool startswith(std::string_view s, std::string_view prefix);
bool endswith(std::string_view s, std::string_view suffix);
// str.replace(old, new, count=-1).
std::string replace(std::string_view s, std::string_view old, std::string_view replacement, int count = -1);
// str.find: code-point index of `sub` or -1.
std::int64_t find(std::string_view s, std::string_view sub, std::size_t start_cp = 0);
// str.count(sub) (non-overlapping).
std::size_t count(std::string_view s, std::string_view sub);

// str.isdigit()/isalpha()/isalnum()/isupper()/islower() over all of Unicode, as Python 3.11.
bool is_digit(std::string_view s);
bool is_alpha(std::string_view s);
bool is_alnum(std::string_view s);
bool is_upper(std::string_view s);
bool is_lower(std::string_view s);

}  // namespace zanth_tessel::text
