/*
 * Derives the structure of DOCX elements from their style names. parse() turns the dictionaries
 * into records, hands the "style_name" key and the style mapping to the shared restructuring
 * helper, and then filters out blank elements before converting back. Heading styles have their
 * level read from the digits after the prefix, in any decimal script of the table.
 */
#include "zanth_tessel/parser/document/docx_parser.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "support/text.hpp"
#include "zanth_tessel/parser/document/parser_utils.hpp"

namespace zanth_tessel::parser {

using model::Element;
namespace element = model::element;

namespace {

// First code point of every run of ten decimal digits (Unicode category Nd, 14.0).
constexpr std::array<char32_t, 66> kDigitZeros = {
    0x30,    0x660,   0x6F0,   0x7C0,   0x966,   0x9E6,   0xA66,   0xAE6,   0xB66,   0xBE6,
    0xC66,   0xCE6,   0xD66,   0xDE6,   0xE50,   0xED0,   0xF20,   0x1040,  0x1090,  0x17E0,
    0x1810,  0x1946,  0x19D0,  0x1A80,  0x1A90,  0x1B50,  0x1BB0,  0x1C40,  0x1C50,  0xA620,
    0xA8D0,  0xA900,  0xA9D0,  0xA9F0,  0xAA50,  0xABF0,  0xFF10,  0x104A0, 0x10D30, 0x11066,
    0x110F0, 0x11136, 0x111D0, 0x112F0, 0x11450, 0x114D0, 0x11650, 0x116C0, 0x11730, 0x118E0,
    0x11950, 0x11C50, 0x11D50, 0x11DA0, 0x16A60, 0x16AC0, 0x16B50, 0x1D7CE, 0x1D7D8, 0x1D7E2,
    0x1D7EC, 0x1D7F6, 0x1E140, 0x1E2F0, 0x1E950, 0x1FBF0};

// Finds the last run that starts at or before cp. U+0663 falls in the run at 0x660 and gives 3;
// "A" (0x41) is 17 past 0x30 and is no digit.
std::optional<int> decimal_value(char32_t cp) {
    auto it = std::upper_bound(kDigitZeros.begin(), kDigitZeros.end(), cp);
    // Code points below "0" have no run before them, and it - 1 would step outside the table.
    if (it == kDigitZeros.begin()) return std::nullopt;
    char32_t zero = *(it - 1);
    if (cp - zero > 9) return std::nullopt;
    return static_cast<int>(cp - zero);
}

// The heading level that `level_text` spells, when it is made of decimal digits only and lies
// within 1..MAX_HEADING_LEVEL.
std::optional<int> heading_level(std::string_view level_text) {
    std::u32string digits = text::decode(level_text);
    if (digits.empty()) return std::nullopt;
    long long number = 0;
    for (char32_t cp : digits) {
        auto digit = decimal_value(cp);
        if (!digit) return std::nullopt;
        // Past the deepest level the exact value no longer matters; cap it against overflow.
        number = std::min<long long>(number * 10 + *digit, element::MAX_HEADING_LEVEL + 1);
    }
    // "0" fails the lower bound; "12" is capped to 7 and fails the upper one.
    if (number < 1 || number > element::MAX_HEADING_LEVEL) return std::nullopt;
    return static_cast<int>(number);
}

std::string structure_for_style(std::string_view style_name) {
    constexpr std::string_view kHeadingPrefix = "Heading";
    // "Heading 2" leaves "2" and gives "heading 2". "Heading" alone, "Heading 7" and "Heading One"
    // give no level and become paragraphs, so the plain "heading" at index 0 is not chosen here.
    if (style_name.substr(0, kHeadingPrefix.size()) == kHeadingPrefix) {
        auto level = heading_level(text::strip(style_name.substr(kHeadingPrefix.size())));
        return std::string(level ? element::HEADING[*level] : element::PARAGRAPH);
    }
    if (style_name == "Header") return std::string(element::HEADER);
    if (style_name == "Title") return std::string(element::TITLE);
    if (style_name == "Footer") return std::string(element::FOOTER);
    return std::string(element::PARAGRAPH);
}

}  // namespace

Value DOCXParser::parse(const Value& loaded_elements, const Kwargs&) {
    auto elements = Element::from_list_dict(loaded_elements);
    parser_utils::restructure_uncategorized(elements, "style_name", structure_for_style);
    // Blank elements are removed only after restructuring, so the helper sees the complete list.
    return Element::to_list_dict(_remove_empty_elements(elements));
}

std::vector<Element> DOCXParser::_remove_empty_elements(const std::vector<Element>& elements) {
    return parser_utils::non_blank(elements);
}

}  // namespace zanth_tessel::parser
