/*
 * Converts between UTF-8 bytes and code points without losing malformed input. next_code_point is
 * the strict decoder that the counting, validating and decoding functions step with, and
 * append_utf8 is its inverse. A byte that fits no well-formed sequence becomes a raw unit of its
 * own, so encoding a decoded string restores its bytes. decode_utf8_lossy stands apart, with its
 * own scan that substitutes malformed sequences.
 */
#include "support/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace zanth_tessel::text {
namespace {

// An invalid byte is 0x80 or higher, so adding it here gives U+DC80 to U+DCFF; 0xFF becomes
// U+DCFF. These are surrogates, which well-formed UTF-8 cannot contain, so they cannot be confused
// with real text.
constexpr char32_t kRawBase = 0xDC00;

}  // namespace

// The raw range is tested before the surrogate range that contains it; otherwise kept bytes would
// turn into U+FFFD. As an example of the two-byte form, U+00E9 gives C0|03 and 80|29, the bytes C3
// A9.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp >= 0xDC80 && cp <= 0xDCFF) {
        out.push_back(static_cast<char>(cp - kRawBase));  // a raw byte kept through decode()
    } else if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
        out += "\xEF\xBF\xBD";  // no UTF-8 form exists: U+FFFD
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

void append_code_point(std::string& out, char32_t cp) {
    // Raw units are replaced here too, so a surrogate value passed in cannot emit a lone byte.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
    append_utf8(out, cp);
}

// Requires pos < s.size() and moves `pos` forward by at least one byte, which is what ends the
// callers' loops.
char32_t next_code_point(std::string_view s, std::size_t& pos) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = byte(pos);
    if (c < 0x80) {
        ++pos;
        return c;
    }
    std::size_t need;
    char32_t cp;
    // The smallest value that needs this many bytes; a lower result is an overlong form.
    char32_t min;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1, cp = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2, cp = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3, cp = c & 0x07, min = 0x10000;
    } else {
        ++pos;
        return kRawBase + c;
    }
    // The lead needs `need` more bytes behind it. E2 82 at the end leaves 2 bytes with need 2, so
    // E2 becomes a raw unit.
    if (s.size() - pos <= need) {
        ++pos;
        return kRawBase + c;
    }
    for (std::size_t i = 1; i <= need; ++i) {
        unsigned char next = byte(pos + i);
        if (!is_continuation_byte(static_cast<char>(next))) {
            // Only the lead is consumed, so the byte that broke the sequence is decoded afresh by
            // the next call.
            ++pos;
            return kRawBase + c;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (next & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return kRawBase + c;
    }
    pos += need + 1;
    return cp;
}

std::u32string decode(std::string_view s) {
    std::u32string out;
    // A code point takes at least one byte, so the byte count is enough room.
    out.reserve(s.size());
    for (std::size_t pos = 0; pos < s.size();) out.push_back(next_code_point(s, pos));
    return out;
}

std::string encode(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t cp : s) append_utf8(out, cp);
    return out;
}

std::string encode(char32_t cp) {
    std::string out;
    append_utf8(out, cp);
    return out;
}

// Requires pos > 0, since the first step back would wrap at zero.
char32_t previous_code_point(std::string_view s, std::size_t& pos) {
    // A well-formed sequence ending at `pos` starts at most three continuation bytes back; its
    // lead is no continuation byte, so no unit of the forward decode overlaps it.
    std::size_t start = pos - 1;
    while (start > 0 && pos - start < 4 && is_continuation_byte(s[start])) --start;
    std::size_t end = start;
    char32_t cp = next_code_point(s, end);
    // The candidate counts only if it ends exactly at `pos`. For the lone bytes E2 82 and pos 2,
    // decoding from 0 stops at 1, so 82 is returned as a raw unit and `pos` becomes 1.
    if (end == pos) {
        pos = start;
        return cp;
    }
    --pos;
    auto c = static_cast<unsigned char>(s[pos]);
    return c < 0x80 ? c : kRawBase + c;
}

std::size_t invalid_utf8_offset(std::string_view s) {
    for (std::size_t pos = 0; pos < s.size();) {
        // Eight ASCII bytes at a time: most of a page is ASCII.
        std::uint64_t word;
        if (s.size() - pos >= sizeof word) {
            // memcpy permits a read at an unaligned offset, and the mask checks the top bit of all
            // eight bytes whatever the byte order.
            std::memcpy(&word, s.data() + pos, sizeof word);
            if ((word & 0x8080808080808080ull) == 0) {
                pos += sizeof word;
                continue;
            }
        }
        if (static_cast<unsigned char>(s[pos]) < 0x80) {
            ++pos;
            continue;
        }
        std::size_t before = pos;
        char32_t cp = next_code_point(s, pos);
        if (cp >= 0xDC80 && cp <= 0xDCFF && pos == before + 1) return before;
    }
    return std::string_view::npos;
}

bool is_valid_utf8(std::string_view s) { return invalid_utf8_offset(s) == std::string_view::npos; }

std::string replace_invalid_bytes(std::string_view s, std::string_view replacement) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t pos = 0; pos < s.size();) {
        std::size_t start = pos;
        char32_t cp = next_code_point(s, pos);
        // Each invalid byte gets its own replacement: E2 82 before "a" yields two here but one in
        // decode_utf8_lossy.
        if (cp >= 0xDC80 && cp <= 0xDCFF && pos == start + 1) out += replacement;
        else out.append(s, start, pos - start);
    }
    return out;
}

std::size_t length(std::string_view s) {
    std::size_t n = 0;
    std::size_t pos = 0;
    while (pos < s.size()) {
        // Eight ASCII bytes at a time, each one code point: most text is ASCII.
        std::uint64_t word;
        if (s.size() - pos >= sizeof word) {
            std::memcpy(&word, s.data() + pos, sizeof word);
            if ((word & 0x8080808080808080ull) == 0) {
                pos += sizeof word;
                n += sizeof word;
                continue;
            }
        }
        next_code_point(s, pos);
        ++n;
    }
    return n;
}

std::size_t byte_offset(std::string_view s, std::size_t index) {
    std::size_t pos = 0;
    // An index past the end stops at s.size().
    for (std::size_t i = 0; i < index && pos < s.size(); ++i) next_code_point(s, pos);
    return pos;
}

std::string decode_utf8_lossy(std::string_view bytes, std::string_view replacement) {
    std::string out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        std::size_t need = 0;
        // Limits for the second byte alone: E0 and F0 raise the lower one against overlong forms,
        // ED lowers the upper one to keep out surrogates, and F4 to stay within U+10FFFF.
        unsigned char low = 0x80, high = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) need = 1;
        else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            if (b == 0xE0) low = 0xA0;
            if (b == 0xED) high = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            if (b == 0xF0) low = 0x90;
            if (b == 0xF4) high = 0x8F;
        }
        if (need == 0) {
            out += replacement;
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        for (std::size_t k = 0; k < need; ++k, ++j) {
            if (j >= bytes.size()) break;
            auto c = static_cast<unsigned char>(bytes[j]);
            unsigned char lo = k == 0 ? low : 0x80, hi = k == 0 ? high : 0xBF;
            if (c < lo || c > hi) break;
        }
        if (j - i == need + 1) out.append(bytes.substr(i, need + 1));
        else out += replacement;
        // `j` rests on the byte that failed, so it is examined again as a possible lead. It is at
        // least i + 1, so the scan advances.
        i = j;
    }
    return out;
}

}  // namespace zanth_tessel::text
