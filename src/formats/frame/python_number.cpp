#include "formats/frame/python_number.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "support/python_int.hpp"
#include "support/text.hpp"

namespace zanth_tessel::frame {
namespace {

// The zero of every run of Unicode decimal digits (category Nd); each run holds 0 to 9.
constexpr std::array<char32_t, 66> kDigitZeros = {
    0x30,    0x660,   0x6f0,   0x7c0,   0x966,   0x9e6,   0xa66,   0xae6,   0xb66,   0xbe6,   0xc66,
    0xce6,   0xd66,   0xde6,   0xe50,   0xed0,   0xf20,   0x1040,  0x1090,  0x17e0,  0x1810,  0x1946,
    0x19d0,  0x1a80,  0x1a90,  0x1b50,  0x1bb0,  0x1c40,  0x1c50,  0xa620,  0xa8d0,  0xa900,  0xa9d0,
    0xa9f0,  0xaa50,  0xabf0,  0xff10,  0x104a0, 0x10d30, 0x11066, 0x110f0, 0x11136, 0x111d0, 0x112f0,
    0x11450, 0x114d0, 0x11650, 0x116c0, 0x11730, 0x118e0, 0x11950, 0x11c50, 0x11d50, 0x11da0, 0x16a60,
    0x16ac0, 0x16b50, 0x1d7ce, 0x1d7d8, 0x1d7e2, 0x1d7ec, 0x1d7f6, 0x1e140, 0x1e2f0, 0x1e950, 0x1fbf0};

// The digit value of `cp`, or -1.
int digit_value(char32_t cp) {
    if (cp >= '0' && cp <= '9') return static_cast<int>(cp - '0');
    if (cp < 0x660) return -1;
    auto it = std::upper_bound(kDigitZeros.begin(), kDigitZeros.end(), cp);
    char32_t zero = *(it - 1);
    return cp - zero < 10 ? static_cast<int>(cp - zero) : -1;
}

// Reads digits with single underscores between them from s[pos...]; appends ASCII digits to
// `out`. Returns false when no digit was read or an underscore is misplaced.
bool read_digits(const std::u32string& s, std::size_t& pos, std::string& out) {
    std::size_t start = pos;
    bool last_was_digit = false;
    while (pos < s.size()) {
        int d = digit_value(s[pos]);
        if (d >= 0) {
            out.push_back(static_cast<char>('0' + d));
            last_was_digit = true;
            ++pos;
        } else if (s[pos] == U'_' && last_was_digit && pos + 1 < s.size() && digit_value(s[pos + 1]) >= 0) {
            last_was_digit = false;
            ++pos;
        } else {
            break;
        }
    }
    return pos > start;
}

std::u32string stripped_code_points(std::string_view s) { return text::decode(text::strip(s)); }

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The common case without decoding: plain ASCII digits, sign and point, no blanks, no "_".
// Returns false when the text needs the full grammar.
bool simple_ascii(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!(is_ascii_digit(c) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E')) return false;
    return true;
}

bool equals_ignore_case(const std::u32string& s, std::size_t pos, std::string_view word) {
    if (s.size() - pos != word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        char32_t c = s[pos + i];
        if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
        if (c != static_cast<char32_t>(word[i])) return false;
    }
    return true;
}

}  // namespace

bool is_python_int(std::string_view s) { return py::parse_int(s).valid(); }

std::optional<double> parse_python_float(std::string_view s) {
    if (simple_ascii(s)) {
        std::size_t i = s[0] == '+' || s[0] == '-' ? 1 : 0;
        std::size_t digits = 0;
        while (i < s.size() && is_ascii_digit(s[i])) ++i, ++digits;
        if (i < s.size() && s[i] == '.') {
            ++i;
            while (i < s.size() && is_ascii_digit(s[i])) ++i, ++digits;
        }
        if (digits == 0) return std::nullopt;
        if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
            ++i;
            if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
            std::size_t exponent = 0;
            while (i < s.size() && is_ascii_digit(s[i])) ++i, ++exponent;
            if (exponent == 0) return std::nullopt;
        }
        if (i != s.size()) return std::nullopt;
        return std::strtod(std::string(s).c_str(), nullptr);
    }
    std::u32string cps = stripped_code_points(s);
    std::size_t pos = 0;
    bool negative = false;
    if (pos < cps.size() && (cps[pos] == U'+' || cps[pos] == U'-')) negative = cps[pos++] == U'-';
    if (equals_ignore_case(cps, pos, "inf") || equals_ignore_case(cps, pos, "infinity"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (equals_ignore_case(cps, pos, "nan")) return std::numeric_limits<double>::quiet_NaN();

    std::string ascii = negative ? "-" : "";
    bool whole = read_digits(cps, pos, ascii);
    bool fraction = false;
    if (pos < cps.size() && cps[pos] == U'.') {
        ascii.push_back('.');
        ++pos;
        fraction = read_digits(cps, pos, ascii);
    }
    if (!whole && !fraction) return std::nullopt;
    if (pos < cps.size() && (cps[pos] == U'e' || cps[pos] == U'E')) {
        ascii.push_back('e');
        ++pos;
        if (pos < cps.size() && (cps[pos] == U'+' || cps[pos] == U'-')) ascii.push_back(static_cast<char>(cps[pos++]));
        if (!read_digits(cps, pos, ascii)) return std::nullopt;
    }
    if (pos != cps.size()) return std::nullopt;
    return std::strtod(ascii.c_str(), nullptr);
}

}  // namespace zanth_tessel::frame
