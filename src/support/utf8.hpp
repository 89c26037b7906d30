#pragma once
// UTF-8 stepping, validity and conversion. Invalid bytes are "raw" units, never replaced by
// U+FFFD unless a function says so: each counts as one code point and is copied through
// unchanged. Where code points are handed out (decode, next_code_point) a raw byte b appears as
// the lone surrogate U+DC00+b, as Python's "surrogateescape" does, and encode() turns
// U+DC80..U+DCFF back into those bytes.
#include <cstddef>
#include <string>
#include <string_view>

namespace zanth_tessel::text {

// Code points of `s` and back.
std::u32string decode(std::string_view s);
std::string encode(std::u32string_view s);
std::string encode(char32_t cp);
// Appends encode(cp).
void append_utf8(std::string& out, char32_t cp);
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
// len(s): the number of code points.
std::size_t length(std::string_view s);
// Byte offset of code point `index` (clamped to s.size()).
std::size_t byte_offset(std::string_view s, std::size_t index);

}  // namespace zanth_tessel::text
