/*
 * Implements Python-like string operations on UTF-8 by walking the text with next_code_point and
 * handing each code point to a predicate or a case mapping. The character tests end in a bisection
 * of the sorted Unicode tables, while separator splitting, searching and replacing compare bytes
 * and convert to code-point indexes only where an index is taken or returned. An undecodable byte
 * travels as one unit from U+DC80 to U+DCFF, which append_utf8 turns back into the same byte. No
 * state is kept between calls.
 */
#include "support/text.hpp"

#include <algorithm>
#include <array>

#include "support/errors.hpp"
#include "support/unicode_tables.hpp"

namespace zanth_tessel::text {
namespace {

using unicode::CaseMap;
using unicode::Range;
using unicode::SpecialCase;

// Declared early because the case and strip helpers above the definitions use them. Both unnamed
// namespaces in this source are the same one, so the later definitions match.
bool in_table(const Range* begin, const Range* end, char32_t cp);
bool is_alpha_cp(char32_t cp);
bool is_digit_cp(char32_t cp);
bool is_alnum_cp(char32_t cp);
bool is_upper_cp(char32_t cp);
bool is_lower_cp(char32_t cp);
bool is_title_cp(char32_t cp);
bool is_case_ignorable_cp(char32_t cp);
void append_lower(std::string& out, char32_t cp);
void append_upper(std::string& out, char32_t cp);

// Byte index of the code point after the one starting at `pos`.
std::size_t next_offset(std::string_view s, std::size_t pos) {
    next_code_point(s, pos);
    return pos;
}

bool contains(const std::u32string& set, char32_t cp) {
    return set.find(cp) != std::u32string::npos;
}

// Where `s` begins and ends without the leading and/or trailing code points that `drop` accepts.
template <class Drop>
std::pair<std::size_t, std::size_t> strip_bounds(std::string_view s, bool left, bool right, Drop drop) {
    std::size_t begin = 0;
    if (left) {
        while (begin < s.size()) {
            std::size_t next = begin;
            // The decode advances the copy `next`, so a rejected code point leaves `begin` at its
            // first byte.
            if (!drop(next_code_point(s, next))) break;
            begin = next;
        }
    }
    std::size_t end = s.size();
    if (right) {
        // From the back while the bytes are ASCII (never part of a longer sequence); only a
        // non-ASCII byte needs the forward decode.
        while (end > begin && static_cast<unsigned char>(s[end - 1]) < 0x80 &&
               drop(static_cast<char32_t>(s[end - 1])))
            --end;
        if (end > begin && static_cast<unsigned char>(s[end - 1]) >= 0x80) {
            // `end` moves behind each code point that is kept, so it finishes after the last one.
            // For "a" followed by U+00A0 (bytes 61 C2 A0) and a whitespace `drop`, 'a' sets it to
            // 1 and the blank leaves it there. Blanks already cut by the ASCII loop are decoded
            // again and dropped again.
            end = begin;
            for (std::size_t pos = begin; pos < s.size();)
                if (!drop(next_code_point(s, pos))) end = pos;
        }
    }
    return {begin, end};
}

template <class Drop>
std::string strip_impl(std::string_view s, bool left, bool right, Drop drop) {
    const auto [begin, end] = strip_bounds(s, left, right, drop);
    return std::string(s.substr(begin, end - begin));
}

// Narrower than is_space: U+001F, tab and the ordinary space are whitespace but do not end a line.
bool is_line_break(char32_t cp) {
    switch (cp) {
        case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x1C: case 0x1D: case 0x1E:
        case 0x85: case 0x2028: case 0x2029:
            return true;
        default:
            return false;
    }
}

bool is_cased(char32_t cp) { return is_upper_cp(cp) || is_lower_cp(cp) || is_title_cp(cp); }

// A capital sigma lowers to the final form U+03C2 when a cased letter comes before it and none
// after it, case-ignorable code points (apostrophes, combining marks, ...) skipped on both sides.
bool is_final_sigma(const std::u32string& cps, std::size_t i) {
    std::size_t j = i;
    while (j > 0 && is_case_ignorable_cp(cps[j - 1])) --j;
    // Without a cased letter before it the sigma is not final, so a lone capital sigma lowers to
    // U+03C3.
    if (j == 0 || !is_cased(cps[j - 1])) return false;
    std::size_t k = i + 1;
    while (k < cps.size() && is_case_ignorable_cp(cps[k])) ++k;
    return k == cps.size() || !is_cased(cps[k]);
}

}  // namespace

bool is_space(char32_t cp) {
    // The outer test caps the last range, so this accepts U+0009 to U+000D and U+001C to U+0020.
    if (cp <= 0x20) return (cp >= 0x09 && cp <= 0x0D) || cp >= 0x1C;
    switch (cp) {
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
        case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

bool is_space(std::string_view s) {
    if (s.empty()) return false;
    for (std::size_t pos = 0; pos < s.size();)
        if (!is_space(next_code_point(s, pos))) return false;
    return true;
}

std::string slice(std::string_view s, std::int64_t start, std::optional<std::int64_t> stop) {
    auto n = static_cast<std::int64_t>(length(s));
    auto clamp = [n](std::int64_t i) {
        // A negative index gets the length added once and is then clamped. With n = 5, -3 becomes
        // 2, while -9 becomes -4 and then 0.
        if (i < 0) i += n;
        return std::clamp<std::int64_t>(i, 0, n);
    };
    std::int64_t b = clamp(start);
    std::int64_t e = stop ? clamp(*stop) : n;
    // Crossed or equal bounds give an empty string, and the subtraction e - b below relies on this
    // check.
    if (e <= b) return {};
    std::size_t from = byte_offset(s, static_cast<std::size_t>(b));
    // The second offset is counted from `from`, which avoids walking the prefix twice. It is
    // relative to the substring, so `from` is added back.
    std::size_t to = from + byte_offset(s.substr(from), static_cast<std::size_t>(e - b));
    return std::string(s.substr(from, to - from));
}

std::string strip(std::string_view s) {
    return strip_impl(s, true, true, [](char32_t cp) { return is_space(cp); });
}
void strip_in_place(std::string& s) {
    const auto [begin, end] = strip_bounds(s, true, true, [](char32_t cp) { return is_space(cp); });
    // The tail goes first because `end` is an offset into the unshortened string; erasing the
    // front first would shift it.
    s.resize(end);
    s.erase(0, begin);
}
std::string lstrip(std::string_view s) {
    return strip_impl(s, true, false, [](char32_t cp) { return is_space(cp); });
}
std::string rstrip(std::string_view s) {
    return strip_impl(s, false, true, [](char32_t cp) { return is_space(cp); });
}
std::string strip(std::string_view s, std::string_view chars) {
    // Decoding both sides the same way lets an invalid byte in `chars` match the same invalid byte
    // in `s`. An empty `chars` gives an empty set, so nothing is stripped.
    auto set = decode(chars);
    return strip_impl(s, true, true, [&](char32_t cp) { return contains(set, cp); });
}
std::string lstrip(std::string_view s, std::string_view chars) {
    auto set = decode(chars);
    return strip_impl(s, true, false, [&](char32_t cp) { return contains(set, cp); });
}
std::string rstrip(std::string_view s, std::string_view chars) {
    auto set = decode(chars);
    return strip_impl(s, false, true, [&](char32_t cp) { return contains(set, cp); });
}

std::vector<std::string> split(std::string_view s, int maxsplit) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    auto skip_space = [&] {
        while (pos < s.size()) {
            std::size_t next = pos;
            if (!is_space(next_code_point(s, next))) break;
            pos = next;
        }
    };
    for (;;) {
        // Skipping before the end test keeps blank-only input from producing a piece, and trailing
        // blanks from adding an empty one.
        skip_space();
        if (pos >= s.size()) break;
        // Each entry in `out` stands for one split made. For "  a b " and maxsplit 1, "a" is
        // stored first and the rest "b " becomes the last piece; maxsplit 0 gives just "a b ".
        if (maxsplit >= 0 && static_cast<int>(out.size()) == maxsplit) {
            out.emplace_back(s.substr(pos));  // the rest, trailing blanks kept, as Python does
            break;
        }
        std::size_t begin = pos;
        while (pos < s.size()) {
            std::size_t next = pos;
            if (is_space(next_code_point(s, next))) break;
            pos = next;
        }
        out.emplace_back(s.substr(begin, pos - begin));
    }
    return out;
}

std::vector<std::string> split(std::string_view s, std::string_view sep, int maxsplit) {
    if (sep.empty()) throw ValueError("empty separator");
    std::vector<std::string> out;
    std::size_t begin = 0;
    // The search works on bytes: a well-formed separator starts with a byte that is no
    // continuation byte, so it cannot match from the middle of a character.
    while (maxsplit < 0 || static_cast<int>(out.size()) < maxsplit) {
        std::size_t hit = s.find(sep, begin);
        if (hit == std::string_view::npos) break;
        out.emplace_back(s.substr(begin, hit - begin));
        begin = hit + sep.size();
    }
    // The remainder is added even when empty, so the result has at least one piece: "" gives one
    // empty piece, and "a," split at "," gives "a" and "".
    out.emplace_back(s.substr(begin));
    return out;
}

std::vector<std::string> rsplit(std::string_view s, std::string_view sep, int maxsplit) {
    if (sep.empty()) throw ValueError("empty separator");
    std::vector<std::string> out;
    std::size_t end = s.size();
    while (maxsplit < 0 || static_cast<int>(out.size()) < maxsplit) {
        // Keeps the unsigned subtraction in the next call from wrapping when the remaining text is
        // shorter than the separator.
        if (end < sep.size()) break;
        // The second argument is the last allowed start, so a match ends no later than `end`. For
        // "a,b,c" and maxsplit 1, the search from 4 hits at 3, "c" is stored and `end` becomes 3,
        // leaving "a,b".
        std::size_t hit = s.rfind(sep, end - sep.size());
        if (hit == std::string_view::npos) break;
        out.emplace_back(s.substr(hit + sep.size(), end - hit - sep.size()));
        end = hit;
    }
    out.emplace_back(s.substr(0, end));
    // Pieces were gathered from right to left; this restores text order.
    std::reverse(out.begin(), out.end());
    return out;
}

std::vector<std::string> splitlines(std::string_view s, bool keepends) {
    std::vector<std::string> out;
    std::size_t begin = 0;
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t line_end = pos;
        char32_t cp = next_code_point(s, pos);
        if (!is_line_break(cp)) continue;
        // CR followed by LF is one break. In "a\r\nb", `line_end` is 1 and `pos` becomes 3, so the
        // line is "a", or "a\r\n" with keepends.
        if (cp == '\r' && pos < s.size() && s[pos] == '\n') ++pos;
        out.emplace_back(s.substr(begin, (keepends ? pos : line_end) - begin));
        begin = pos;
    }
    // Only a non-empty remainder is added, so "a\n" gives one line and "a\n\n" gives "a" and an
    // empty line.
    if (begin < s.size()) out.emplace_back(s.substr(begin));
    return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += sep;
        out += parts[i];
    }
    return out;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_upper(c);
    return out;
}

// Bytes of multi-byte sequences lie outside 'A' to 'Z' whether char is signed or not, so they come
// back unchanged.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool ascii_iequals(std::string_view a, std::string_view b) {
    // ASCII folding replaces one byte with one byte, so strings of different size cannot match.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

bool ascii_istartswith(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && ascii_iequals(s.substr(0, prefix.size()), prefix);
}

std::string lower(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    // The whole string is decoded up front because the sigma rule looks at neighbours on both
    // sides; upper needs no context and decodes as it goes.
    std::u32string cps = decode(s);
    for (std::size_t i = 0; i < cps.size(); ++i) {
        char32_t cp = cps[i];
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp));
        } else if (cp == 0x03A3) {
            append_utf8(out, is_final_sigma(cps, i) ? 0x03C2 : 0x03C3);
        } else {
            append_lower(out, cp);
        }
    }
    return out;
}

std::string upper(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t pos = 0; pos < s.size();) {
        std::size_t before = pos;
        char32_t cp = next_code_point(s, pos);
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp >= 'a' && cp <= 'z' ? cp - 32 : cp));
        } else if (cp >= 0xDC80 && cp <= 0xDCFF && pos == before + 1) {
            // A raw unit that consumed one byte is copied from the input without a table lookup.
            out.push_back(s[before]);
        } else {
            append_upper(out, cp);
        }
    }
    return out;
}

bool startswith(std::string_view s, std::string_view prefix) {
    // substr shortens itself when `s` is the shorter one, and the comparison then fails. endswith
    // needs its explicit size check because its start offset would wrap.
    return s.substr(0, prefix.size()) == prefix;
}

bool endswith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string replace(std::string_view s, std::string_view old, std::string_view replacement, int count) {
    std::string out;
    int done = 0;
    if (old.empty()) {
        // Python inserts the replacement before every code point and at the end.
        std::size_t pos = 0;
        // For "ab" and "-" this builds "-a-b-" without a limit. With count 2 the loop ends after
        // "-a-b", and count 0 copies `s` unchanged.
        while (count < 0 || done < count) {
            out += replacement;
            ++done;
            if (pos >= s.size()) return out;
            std::size_t next = next_offset(s, pos);
            out.append(s.substr(pos, next - pos));
            pos = next;
        }
        out.append(s.substr(pos));
        return out;
    }
    std::size_t begin = 0;
    while (count < 0 || done < count) {
        std::size_t hit = s.find(old, begin);
        if (hit == std::string_view::npos) break;
        out.append(s.substr(begin, hit - begin));
        out += replacement;
        // Continues behind the match in the source, so inserted text is not searched: "aaa" with
        // "aa" replaced by "b" gives "ba".
        begin = hit + old.size();
        ++done;
    }
    out.append(s.substr(begin));
    return out;
}

std::int64_t find(std::string_view s, std::string_view sub, std::size_t start_cp) {
    std::size_t from = 0;
    std::size_t index = 0;
    while (index < start_cp) {
        // A start equal to the length is still allowed: in "abc" an empty `sub` is found at 3 for
        // start 3, but start 4 gives -1.
        if (from >= s.size()) return -1;  // start beyond the end
        next_code_point(s, from);
        ++index;
    }
    std::size_t hit = s.find(sub, from);
    if (hit == std::string_view::npos) return -1;
    // Only the stretch between the start and the hit is counted. With U+00E9 followed by "ab",
    // `sub` "b" and start 1, `from` is 2 and `hit` is 3, so the result is 1 + 1 = 2.
    return static_cast<std::int64_t>(start_cp + length(s.substr(from, hit - from)));
}

std::size_t count(std::string_view s, std::string_view sub) {
    // An empty `sub` matches before each code point and once at the end.
    if (sub.empty()) return length(s) + 1;
    std::size_t n = 0;
    for (std::size_t hit = s.find(sub); hit != std::string_view::npos; hit = s.find(sub, hit + sub.size()))
        ++n;
    return n;
}

namespace {
template <class Pred>
bool all_of_cps(std::string_view s, Pred pred) {
    // Empty input fails, where a plain loop would accept it.
    if (s.empty()) return false;
    for (std::size_t pos = 0; pos < s.size();)
        if (!pred(next_code_point(s, pos))) return false;
    return true;
}
}  // namespace

bool is_digit(std::string_view s) { return all_of_cps(s, is_digit_cp); }
bool is_alpha(std::string_view s) { return all_of_cps(s, is_alpha_cp); }
bool is_alnum(std::string_view s) { return all_of_cps(s, is_alnum_cp); }

// Uncased characters are ignored, but at least one uppercase one is required: "A1" passes and "12"
// does not. A titlecase letter fails here and in is_lower.
bool is_upper(std::string_view s) {
    bool cased = false;
    for (std::size_t pos = 0; pos < s.size();) {
        char32_t cp = next_code_point(s, pos);
        if (is_lower_cp(cp) || is_title_cp(cp)) return false;
        if (is_upper_cp(cp)) cased = true;
    }
    return cased;
}

bool is_lower(std::string_view s) {
    bool cased = false;
    for (std::size_t pos = 0; pos < s.size();) {
        char32_t cp = next_code_point(s, pos);
        if (is_upper_cp(cp) || is_title_cp(cp)) return false;
        if (is_lower_cp(cp)) cased = true;
    }
    return cased;
}

namespace {

bool in_table(const Range* begin, const Range* end, char32_t cp) {
    // Finds the first range starting after `cp`, so only the range before it can contain `cp`.
    // This needs sorted ranges that do not overlap. With 41-5A and 61-7A (hex), 5B selects the
    // first range and fails against its last value; a value below the first range stops at
    // `begin`.
    const Range* it = std::upper_bound(begin, end, cp, [](char32_t c, const Range& r) { return c < r.first; });
    return it != begin && cp <= (it - 1)->last;
}

bool in(std::span<const Range> table, char32_t cp) { return in_table(table.data(), table.data() + table.size(), cp); }

bool is_alpha_cp(char32_t cp) { return in(unicode::alpha, cp); }
bool is_digit_cp(char32_t cp) { return in(unicode::digit, cp); }
bool is_alnum_cp(char32_t cp) { return is_alpha_cp(cp) || in(unicode::numeric, cp); }
bool is_upper_cp(char32_t cp) { return in(unicode::upper, cp); }
bool is_lower_cp(char32_t cp) { return in(unicode::lower, cp); }
bool is_title_cp(char32_t cp) { return in(unicode::title, cp); }
bool is_case_ignorable_cp(char32_t cp) { return in(unicode::case_ignorable, cp); }

void append_mapped(std::string& out, char32_t cp, std::span<const CaseMap> table, std::span<const SpecialCase> special) {
    // The one-to-many table is asked first, so its entry wins over a single mapping. Zero entries
    // in `to` are padding and are skipped: U+00DF with {'S', 'S', 0} writes "SS".
    auto hit = std::lower_bound(special.begin(), special.end(), cp, [](const SpecialCase& m, char32_t c) { return m.from < c; });
    if (hit != special.end() && hit->from == cp) {
        for (char32_t to : hit->to)
            if (to != 0) append_utf8(out, to);
        return;
    }
    auto it = std::lower_bound(table.begin(), table.end(), cp, [](const CaseMap& m, char32_t c) { return m.from < c; });
    // A code point without an entry is written as itself, which also carries raw units through
    // lower unchanged.
    append_utf8(out, it != table.end() && it->from == cp ? it->to : cp);
}

void append_lower(std::string& out, char32_t cp) { append_mapped(out, cp, unicode::lower_map, unicode::lower_map_special); }
void append_upper(std::string& out, char32_t cp) { append_mapped(out, cp, unicode::upper_map, unicode::upper_map_special); }

}  // namespace

// Placed down here because `in` has no early declaration.
bool is_printable(char32_t cp) { return in(unicode::printable, cp); }

}  // namespace zanth_tessel::text
