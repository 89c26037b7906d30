#pragma once
// The Unicode property and case tables behind support/text's Python-style string helpers, made by
// scripts/make-unicode-tables from Python's own string methods. Ranges and mappings are sorted by
// their first code point, so they are searched by bisection.
#include <array>
#include <span>

namespace zanth_tessel::text::unicode {

struct Range {
    char32_t first;
    char32_t last;
};
struct CaseMap {
    char32_t from;
    char32_t to;
};
struct SpecialCase {
    char32_t from;
    std::array<char32_t, 3> to;  // unused tail entries are 0
};

// str.isprintable, isalpha, isdigit, isnumeric, isupper, islower of one character; Case_Ignorable;
// category Lt. (isalnum is isalpha or isnumeric.)
extern const std::span<const Range> printable, alpha, digit, numeric, upper, lower, case_ignorable, title;
// lower() and upper(): one character to one, and the characters that map to several.
extern const std::span<const CaseMap> lower_map, upper_map;
extern const std::span<const SpecialCase> lower_map_special, upper_map_special;

}  // namespace zanth_tessel::text::unicode
