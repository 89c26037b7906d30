/*
 * Parses text as a base-10 integer the way Python's int() does, reporting whether it is invalid,
 * too large for 64 bits, or fine. Plain ASCII digits take a short path; other text is stripped,
 * decoded and read by code point. Both paths gather an unsigned magnitude and leave sign and range
 * to finish().
 */
#include "support/python_int.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "support/text.hpp"

namespace zanth_tessel::py {
namespace {

// The zero of every run of Unicode decimal digits (Nd, Unicode 14 as in Python 3.11); each run
// holds 0 to 9.
constexpr std::array<char32_t, 66> kDigitZeros = {
    0x30,    0x660,   0x6f0,   0x7c0,   0x966,   0x9e6,   0xa66,   0xae6,   0xb66,   0xbe6,   0xc66,
    0xce6,   0xd66,   0xde6,   0xe50,   0xed0,   0xf20,   0x1040,  0x1090,  0x17e0,  0x1810,  0x1946,
    0x19d0,  0x1a80,  0x1a90,  0x1b50,  0x1bb0,  0x1c40,  0x1c50,  0xa620,  0xa8d0,  0xa900,  0xa9d0,
    0xa9f0,  0xaa50,  0xabf0,  0xff10,  0x104a0, 0x10d30, 0x11066, 0x110f0, 0x11136, 0x111d0, 0x112f0,
    0x11450, 0x114d0, 0x11650, 0x116c0, 0x11730, 0x118e0, 0x11950, 0x11c50, 0x11d50, 0x11da0, 0x16a60,
    0x16ac0, 0x16b50, 0x1d7ce, 0x1d7d8, 0x1d7e2, 0x1d7ec, 0x1d7f6, 0x1e140, 0x1e2f0, 0x1e950, 0x1fbf0};

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Accumulates digit `d` into a magnitude that may reach 2^63 (the negative limit).
bool accumulate(std::uint64_t& magnitude, int d) {
    constexpr std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
    // Tests before multiplying, so the magnitude never wraps. With d = 8, 922337203685477580 still
    // passes and gives exactly 2^63; with d = 9 it is refused.
    if (magnitude > (limit - static_cast<std::uint64_t>(d)) / 10) return false;
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(d);
    return true;
}

ParsedInt finish(bool negative, std::uint64_t magnitude, bool overflow) {
    constexpr std::uint64_t max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // A magnitude of 2^63 fits only with a minus sign.
    if (overflow || (!negative && magnitude > max)) return {ParsedInt::Status::overflow, 0};
    if (negative) {
        // -2^63 is representable; negate in unsigned arithmetic to stay defined.
        return {ParsedInt::Status::ok, static_cast<std::int64_t>(0 - magnitude)};
    }
    return {ParsedInt::Status::ok, static_cast<std::int64_t>(magnitude)};
}

// Plain ASCII: an optional sign and digits only, no blanks or "_" (the common case, no decoding).
bool is_plain_ascii(std::string_view s) {
    if (s.empty()) return false;
    std::size_t i = s[0] == '+' || s[0] == '-' ? 1 : 0;
    if (i == s.size()) return false;
    for (; i < s.size(); ++i)
        if (!is_ascii_digit(s[i])) return false;
    return true;
}

}  // namespace

int decimal_digit_value(char32_t cp) {
    if (cp >= '0' && cp <= '9') return static_cast<int>(cp - '0');
    if (cp < 0x660) return -1;
    // Finds the first zero above cp; the one before it starts the only run that can hold cp.
    // U+0665 falls in the run at 0x660 and gives 5, while U+066A is 10 past it and gives -1.
    auto it = std::upper_bound(kDigitZeros.begin(), kDigitZeros.end(), cp);
    char32_t zero = *(it - 1);
    return cp - zero < 10 ? static_cast<int>(cp - zero) : -1;
}

ParsedInt parse_int(std::string_view s) {
    bool negative = false;
    std::uint64_t magnitude = 0;
    bool overflow = false;
    if (is_plain_ascii(s)) {
        std::size_t i = 0;
        if (s[0] == '+' || s[0] == '-') negative = s[i++] == '-';
        for (; i < s.size(); ++i)
            if (!overflow && !accumulate(magnitude, s[i] - '0')) overflow = true;
        return finish(negative, magnitude, overflow);
    }
    std::u32string cps = text::decode(text::strip(s));
    std::size_t pos = 0;
    if (pos < cps.size() && (cps[pos] == U'+' || cps[pos] == U'-')) negative = cps[pos++] == U'-';
    std::size_t first_digit = pos;
    while (pos < cps.size()) {
        int d = decimal_digit_value(cps[pos]);
        if (d >= 0) {
            // Scanning goes on after an overflow, so a bad character further on still makes the
            // text invalid.
            if (!overflow && !accumulate(magnitude, d)) overflow = true;
            ++pos;
        } else if (cps[pos] == U'_' && pos > first_digit && decimal_digit_value(cps[pos - 1]) >= 0 &&
                   pos + 1 < cps.size() && decimal_digit_value(cps[pos + 1]) >= 0) {
            // Skips a "_" with a digit on both sides: "1_000" passes, while "_1", "1__0" and "1_"
            // are invalid.
            ++pos;
        } else {
            return {};
        }
    }
    // No digit was read: the text was empty or only a sign.
    if (pos == first_digit) return {};
    return finish(negative, magnitude, overflow);
}

}  // namespace zanth_tessel::py
