/*
 * Decides whether text is a number by Python's rules and converts floats. Integers are left wholly
 * to py::parse_int. A float takes one of two routes: text of plain ASCII number characters is
 * scanned in place, while anything else is stripped, decoded to code points and rewritten as an
 * ASCII numeral. Both routes check the complete grammar before they call strtod, because strtod
 * alone would accept a valid prefix and ignore the rest.
 */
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

int digit_value(char32_t cp) { return py::decimal_digit_value(cp); }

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
            // An underscore that is not between two digits stays unread: "1__2" yields "1" and
            // leaves pos on the first underscore, where the caller's end-of-text check rejects it.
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
    // Empty text goes to the full grammar, which finds no digit and returns nullopt.
    if (s.empty()) return false;
    for (char c : s)
        if (!(is_ascii_digit(c) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E')) return false;
    return true;
}

bool equals_ignore_case(const std::u32string& s, std::size_t pos, std::string_view word) {
    // The word must fill everything from pos to the end. The subtraction is unsigned, so pos must
    // not be past the end; `word` must be in lower case.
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
        // Digits on both sides of the point count together, so "5." and ".5" pass while "." and
        // "+" do not.
        if (digits == 0) return std::nullopt;
        if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
            ++i;
            if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
            std::size_t exponent = 0;
            while (i < s.size() && is_ascii_digit(s[i])) ++i, ++exponent;
            if (exponent == 0) return std::nullopt;
        }
        // The character test alone lets through text such as "1-2" or "1.2.3"; the unread rest
        // rejects it here.
        if (i != s.size()) return std::nullopt;
        // The copy supplies the terminating null that a string_view does not promise. A value too
        // large for a double, as in "1e999", comes back as infinity.
        return std::strtod(std::string(s).c_str(), nullptr);
    }
    std::u32string cps = stripped_code_points(s);
    std::size_t pos = 0;
    bool negative = false;
    if (pos < cps.size() && (cps[pos] == U'+' || cps[pos] == U'-')) negative = cps[pos++] == U'-';
    if (equals_ignore_case(cps, pos, "inf") || equals_ignore_case(cps, pos, "infinity"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (equals_ignore_case(cps, pos, "nan")) return std::numeric_limits<double>::quiet_NaN();

    // The numeral is rebuilt without underscores and in ASCII digits: "-1_000.5e3" becomes
    // "-1000.5e3", hence -1000500. A leading plus is dropped.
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
