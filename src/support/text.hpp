#pragma once
// UTF-8 string helpers with Python's str semantics. Lengths and indexes count code points.
// Invalid UTF-8 bytes are "raw" units, never replaced by U+FFFD: each counts as one code point and
// is copied through unchanged. Where code points are handed out (decode, next_code_point) a raw
// byte b appears as the lone surrogate U+DC00+b, as Python's "surrogateescape" does, and encode()
// turns U+DC80..U+DCFF back into those bytes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zanth_tessel::text {

// Python's str.isspace() set for one code point.
bool is_space(char32_t cp);
// True when `s` is non-empty and every code point is whitespace (str.isspace()).
bool is_space(std::string_view s);

// Code points of `s` and back.
std::u32string decode(std::string_view s);
std::string encode(std::u32string_view s);
std::string encode(char32_t cp);
// Appends the UTF-8 form of `cp`; a surrogate or a value past U+10FFFF, which has none, appends
// U+FFFD (unlike encode(), no raw bytes: for text read from documents).
void append_code_point(std::string& out, char32_t cp);
// bytes.decode("utf-8", errors): each maximal ill-formed part replaced by `replacement` ("" for
// errors="ignore", U+FFFD for errors="replace").
std::string decode_utf8_lossy(std::string_view bytes, std::string_view replacement);
// True when `s` is well-formed UTF-8.
bool is_valid_utf8(std::string_view s);
// Byte offset of the first byte that starts no well-formed sequence, or npos when `s` is valid.
std::size_t invalid_utf8_offset(std::string_view s);
// `s` with every byte that starts no well-formed sequence replaced by `replacement`: one per byte
// (unlike decode_utf8_lossy), so a one-byte replacement keeps every byte offset.
std::string replace_invalid_bytes(std::string_view s, std::string_view replacement);
// True for a byte of the form 10xxxxxx, which never starts a UTF-8 sequence. Walking to the
// previous byte that is not one finds a character boundary of valid text without decoding.
constexpr bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
// The code point that starts at byte `pos` (< s.size()); advances `pos` past it. A byte that does
// not start a well-formed sequence yields U+DC00+byte and advances by one.
char32_t next_code_point(std::string_view s, std::size_t& pos);
// The code point that ends at byte `pos` (0 < pos <= s.size(), a boundary next_code_point stops
// at); moves `pos` back to its start. Gives what next_code_point gives for the same code point:
// a byte that ends no well-formed sequence is a raw unit U+DC00+byte, one byte long.
char32_t previous_code_point(std::string_view s, std::size_t& pos);
// str.isprintable() for one code point (what repr() shows unescaped).
bool is_printable(char32_t cp);

// len(s): the number of code points.
std::size_t length(std::string_view s);
// s[start:stop] with Python slice semantics (negative indexes count from the end; clamped).
std::string slice(std::string_view s, std::int64_t start, std::optional<std::int64_t> stop = std::nullopt);
// Byte offset of code point `index` (clamped to s.size()).
std::size_t byte_offset(std::string_view s, std::size_t index);

// strip/lstrip/rstrip: without `chars`, Python's whitespace set; with it, those code points.
std::string strip(std::string_view s);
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
