#pragma once
// Texts that a font style alone would make a PDF heading but that cannot label a section: the
// heading rule looks only at sizes and weights, so a page number, a date line or a contents line
// set in a heading's style would otherwise become one.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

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
// follow it (kept with `keep_number`).
std::string heading_words(std::string_view text, bool keep_number = false);

// A run of a text's words, written as heading_words writes them, and the bytes [start, end) of
// the text it spans.
struct WordRun {
    std::string words;
    std::size_t start;
    std::size_t end;
};

// Where a heading may stand in one box with other text. Prefixes: each run of the text's first
// words, a leading section number aside, that more words follow and that ends within
// MAX_HEADING_CHARS code points of the text's start. Suffixes: each run of its last words that
// three or more words precede ("B Version 2 Compatibility" is one heading), that holds a section number (a word of digits: a paragraph's last words
// alone name a heading too often, "Natalie, the bat" ending in the entry "bat") and that starts
// within MAX_HEADING_CHARS code points of its end. Shortest first.
std::vector<WordRun> heading_prefixes(std::string_view text);
std::vector<WordRun> heading_suffixes(std::string_view text);

// The text with each run of ASCII digits written as one "#" and white space collapsed: a running
// head with a changing number ("Page 3 of 9") has one such form.
std::string running_text(std::string_view text);

}  // namespace zanth_tessel::parser::pdf_heading_text
