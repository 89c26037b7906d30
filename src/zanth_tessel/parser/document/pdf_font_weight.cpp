#include "zanth_tessel/parser/document/pdf_font_weight.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace zanth_tessel::parser::pdf_font_weight {

namespace {

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), is_digit); }

// The name without a subset prefix of six capitals and "+".
std::string_view base_name(std::string_view family) {
    if (family.size() > 7 && family[6] == '+' && std::all_of(family.begin(), family.begin() + 6, is_upper))
        family.remove_prefix(7);
    return family;
}

// Knuth's bold Computer Modern fonts: the name, then the design size in points.
bool is_bold_computer_modern(std::string_view name) {
    static constexpr std::array<std::string_view, 8> kBold = {"CMBXSL", "CMBXTI", "CMSSBX", "CMSSDC",
                                                              "CMBSY",  "CMMIB",  "CMBX",   "CMB"};
    for (std::string_view series : kBold)
        if (name.starts_with(series) && all_digits(name.substr(series.size()))) return true;
    return false;
}

// EC fonts and their Type 1 versions (cm-super's "SF" names) and the text companion fonts: two
// letters of family, two of series and shape, four digits of design size ("SFSX1095": sans bold
// extended at 10.95 points).
bool is_bold_european_modern(std::string_view name) {
    static constexpr std::array<std::string_view, 3> kFamilies = {"EC", "SF", "TC"};
    static constexpr std::array<std::string_view, 7> kBold = {"BX", "BL", "BI", "RB", "XC", "SX", "SO"};
    if (name.size() != 8 || !all_digits(name.substr(4))) return false;
    return std::find(kFamilies.begin(), kFamilies.end(), name.substr(0, 2)) != kFamilies.end() &&
           std::find(kBold.begin(), kBold.end(), name.substr(2, 2)) != kBold.end();
}

}  // namespace

bool is_bold(std::string_view family) {
    if (family.find("Bold") != std::string_view::npos) return true;
    // Bitmap (Type 3) versions of the same fonts carry the names in lower case.
    std::string name(base_name(family));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    return is_bold_computer_modern(name) || is_bold_european_modern(name);
}

}  // namespace zanth_tessel::parser::pdf_font_weight
