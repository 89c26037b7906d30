#pragma once
// Texts that a font style alone would make a PDF heading but that cannot label a section: the
// heading rule looks only at sizes and weights, so a page number, a date line or a contents line
// set in a heading's style would otherwise become one.
#include <cstddef>
#include <optional>
#include <string>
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

// The words of a heading as an outline entry and the text of the page both write it, for matching
// the two: lower-case ASCII, ligatures spelt out, punctuation and symbols as separators, one space
// between words, and a leading section number ("4.1", "A.2", "Part II", "IV") dropped when words
// follow it.
std::string heading_words(std::string_view text);

// Where a heading set in the same box as the text after it ends: the byte offset just past the
// last of `words` (a heading_words result) when the text's words, a leading section number aside,
// start with them and go on; none otherwise.
std::optional<std::size_t> heading_prefix_end(std::string_view text, std::string_view words);

// The text with each run of ASCII digits written as one "#" and white space collapsed: a running
// head with a changing number ("Page 3 of 9") has one such form.
std::string running_text(std::string_view text);

}  // namespace zanth_tessel::parser::pdf_heading_text
