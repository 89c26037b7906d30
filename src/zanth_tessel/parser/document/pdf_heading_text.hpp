#pragma once
// Texts that a font style alone would make a PDF heading but that cannot label a section: the
// heading rule looks only at sizes and weights, so a page number, a date line or a contents line
// set in a heading's style would otherwise become one.
#include <cstddef>
#include <string_view>

namespace zanth_tessel::parser::pdf_heading_text {

// Longest text taken as a heading label, in code points; a longer one is a paragraph.
inline constexpr std::size_t MAX_HEADING_CHARS = 120;

// False for a text that is blank, only glyphs without a character ("(cid:43)"), longer than
// MAX_HEADING_CHARS, a bare number (ASCII digits and punctuation only, or a lower-case Roman
// numeral up to xxxix), a date (month names, days, years and numeric dates, with an optional
// version such as "v7.00u"), a contents line (a leader of four or more dots, or one that ends
// in two or more dots with spaces between them) or a list item (it
// starts with a bullet).
bool can_label_heading(std::string_view text);

// A bare number or a date, as above: what running page numbers and dates are made of.
bool is_number_or_date(std::string_view text);

}  // namespace zanth_tessel::parser::pdf_heading_text
