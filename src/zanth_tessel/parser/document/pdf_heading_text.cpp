#include "zanth_tessel/parser/document/pdf_heading_text.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "support/text.hpp"

namespace zanth_tessel::parser::pdf_heading_text {

namespace {

bool is_ascii_digit_code_point(char32_t c) { return c >= '0' && c <= '9'; }

// Only ASCII digits, punctuation and white space, with at least one digit: "73", "4.1", "- 12 -".
bool is_digits_and_punctuation(const std::u32string& text) {
    bool digit = false;
    for (char32_t c : text) {
        if (is_ascii_digit_code_point(c)) digit = true;
        else if (c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return false;
    }
    return digit;
}

// i to xxxix, the page numbers of a front matter.
bool is_lower_roman(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && at < 3 && text[at] == 'x') ++at;
    std::string_view rest = text.substr(at);
    static constexpr std::array<std::string_view, 10> kUnits = {"",   "i",   "ii", "iii",  "iv",
                                                                "v", "vi", "vii", "viii", "ix"};
    return !text.empty() && std::find(kUnits.begin(), kUnits.end(), rest) != kUnits.end();
}

bool is_month(std::string_view word) {
    static constexpr std::array<std::string_view, 12> kMonths = {
        "january", "february", "march",     "april",   "may",      "june",
        "july",    "august",   "september", "october", "november", "december"};
    for (std::string_view month : kMonths)
        if (word == month || (word.size() >= 3 && word.size() < month.size() && month.starts_with(word)))
            return true;
    return false;
}

bool is_weekday(std::string_view word) {
    static constexpr std::array<std::string_view, 7> kDays = {"monday", "tuesday",  "wednesday", "thursday",
                                                              "friday", "saturday", "sunday"};
    for (std::string_view day : kDays)
        if (word == day || (word.size() == 3 && day.starts_with(word))) return true;
    return false;
}

bool all_digits(std::string_view word) {
    return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A day or a year, "9", "2022", "3rd".
bool is_day_or_year(std::string_view word) {
    for (std::string_view suffix : {"st", "nd", "rd", "th"})
        if (word.size() > suffix.size() && word.ends_with(suffix)) word.remove_suffix(suffix.size());
    return all_digits(word) && word.size() <= 4;
}

// Three groups of digits joined by "-", "/" or ".": "2022-11-13", "06/01/2012".
bool is_numeric_date(std::string_view word) {
    std::size_t groups = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= word.size(); ++i) {
        if (i < word.size() && word[i] != '-' && word[i] != '/' && word[i] != '.') continue;
        std::string_view group = word.substr(start, i - start);
        if (!all_digits(group) || group.size() > 4) return false;
        ++groups;
        start = i + 1;
    }
    return groups == 3;
}

// "v7.00u", "v1.2": the version that often follows a document's date.
bool is_version(std::string_view word) {
    return word.size() >= 2 && word[0] == 'v' && word[1] >= '0' && word[1] <= '9';
}

bool is_date_words(std::string_view text) {
    bool month = false, number = false, numeric_date = false;
    for (const std::string& token : text::split(text)) {
        std::string word = text::ascii_lower(text::strip(token, ",.;:()[]"));
        if (word.empty()) continue;
        if (is_month(word)) month = true;
        else if (is_day_or_year(word)) number = true;
        else if (is_numeric_date(word)) numeric_date = true;
        else if (!is_weekday(word) && !is_version(word)) return false;
    }
    return numeric_date || (month && number);
}

// Four or more dots in a row, single spaces between them allowed (". . . ." and "...."), or two
// ellipses.
bool has_leader_dots(const std::u32string& text) {
    std::size_t dots = 0, ellipses = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c == U'.' || c == U'\u00B7') {
            if (++dots >= 4) return true;
        } else if (c == U'\u2026') {
            if (++ellipses >= 2) return true;
        } else if (!(c == U' ' && i > 0 && (text[i - 1] == U'.' || text[i - 1] == U'\u00B7'))) {
            dots = ellipses = 0;
        }
    }
    return false;
}

// A contents line cut before its leader ran long: it ends in two or more dots with spaces between
// them, maybe followed by a page number ("A manpage . .", "Index . . 129"). Exactly three dots
// ending the text are TeX's ellipsis, which ends many a slide title ("efficiently, but . . .").
bool ends_with_spaced_dots(const std::u32string& text) {
    std::size_t end = text.size();
    while (end > 0 && (is_ascii_digit_code_point(text[end - 1]) || text[end - 1] == U' ')) --end;
    const bool numbered = std::any_of(text.begin() + static_cast<std::ptrdiff_t>(end), text.end(),
                                      [](char32_t c) { return is_ascii_digit_code_point(c); });
    std::size_t dots = 0;
    while (end > 0 && (text[end - 1] == U'.' || text[end - 1] == U'\u00B7')) {
        ++dots;
        --end;
        if (end == 0 || text[end - 1] != U' ') break;
        while (end > 0 && text[end - 1] == U' ') --end;
    }
    return dots >= 2 && (dots != 3 || numbered);
}

bool starts_with_bullet(const std::u32string& text) {
    static constexpr std::u32string_view kBullets = U"\u2022\u25CF\u25E6\u25AA\u25A0\u25A1\u25CB\u2023\u2043\u2219";
    return !text.empty() && kBullets.find(text.front()) != std::u32string_view::npos;
}

// Only glyphs without a character ("(cid:43)"), as a symbol font's bullet reads.
bool is_unmapped_glyphs(std::string_view text) {
    while (!text.empty()) {
        if (!text.starts_with("(cid:")) return false;
        std::size_t end = text.find(')');
        if (end == std::string_view::npos || !all_digits(text.substr(5, end - 5))) return false;
        text.remove_prefix(end + 1);
        while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    }
    return true;
}

// Letters and digits of any script; ASCII and Latin-1 punctuation, general punctuation, arrows,
// mathematical and other symbols, and CJK punctuation separate words.
bool is_word_code_point(char32_t c) {
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (c <= 0xBF || c == 0xD7 || c == 0xF7) return false;
    if (c >= 0x2000 && c <= 0x206F) return false;
    if (c >= 0x2190 && c <= 0x2BFF) return false;
    if (c >= 0x3000 && c <= 0x303F) return false;
    return true;
}

std::u32string_view ligature(char32_t c) {
    switch (c) {
        case 0xFB00: return U"ff";
        case 0xFB01: return U"fi";
        case 0xFB02: return U"fl";
        case 0xFB03: return U"ffi";
        case 0xFB04: return U"ffl";
        case 0xFB05:
        case 0xFB06: return U"st";
        default: return {};
    }
}

// "4", "4.1" (two words by then), "A" before a number: what a section number reads as.
bool is_number_word(const std::u32string& word) {
    return std::all_of(word.begin(), word.end(), is_ascii_digit_code_point);
}

}  // namespace

namespace {

struct Word {
    std::u32string text;
    std::size_t start = 0;        // byte offset of its first character
    std::size_t end = 0;          // byte offset just past its last character
    std::size_t start_chars = 0;  // code points before it
    std::size_t end_chars = 0;    // code points up to its end
};

// The words of `text` as heading_words reads them, with where each stands.
std::vector<Word> words_of(std::string_view text) {
    std::vector<Word> words(1);
    std::size_t offset = 0, chars = 0;
    for (char32_t c : text::decode(text)) {
        const std::size_t at = offset;
        offset += text::encode(c).size();
        ++chars;
        std::u32string_view spelt = ligature(c);
        if (!spelt.empty() || is_word_code_point(c)) {
            if (words.back().text.empty()) {
                words.back().start = at;
                words.back().start_chars = chars - 1;
            }
            if (!spelt.empty()) words.back().text += spelt;
            else words.back().text += (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
        } else {
            if (!words.back().text.empty()) words.emplace_back();
            continue;
        }
        words.back().end = offset;
        words.back().end_chars = chars;
    }
    if (words.back().text.empty()) words.pop_back();
    return words;
}

void append_word(std::string& joined, const Word& word) {
    if (!joined.empty()) joined += ' ';
    joined += text::encode(word.text);
}

// "ii", "xiv": a part's number.
bool is_roman_word(const std::u32string& word) {
    return !word.empty() && word.size() <= 6 &&
           std::all_of(word.begin(), word.end(), [](char32_t c) { return c == 'i' || c == 'v' || c == 'x'; });
}

// The first word after a leading section number: "Part II", "Appendix B" or "Chapter 3", a part's
// Roman numeral, an appendix letter before its number ("A.2"), then the number's parts.
std::size_t first_after_number(const std::vector<Word>& words) {
    static const std::u32string kNamed[] = {U"part", U"chapter", U"appendix"};
    std::size_t first = 0;
    const bool letter = words.size() > 1 && words[1].text.size() == 1 && words[1].text[0] >= 'a' && words[1].text[0] <= 'z';
    if (words.size() > 2 && std::find(std::begin(kNamed), std::end(kNamed), words[0].text) != std::end(kNamed) &&
        (is_number_word(words[1].text) || is_roman_word(words[1].text) || letter))
        first = 2;
    else if (words.size() > 1 && is_roman_word(words[0].text))
        first = 1;
    else if (words.size() > 2 && words[0].text.size() == 1 && words[0].text[0] >= 'a' && words[0].text[0] <= 'z' &&
             is_number_word(words[1].text))
        first = 1;
    while (first < words.size() && is_number_word(words[first].text)) ++first;
    return first;
}

}  // namespace

std::string heading_words(std::string_view text, bool keep_number) {
    const std::vector<Word> words = words_of(text);
    std::size_t first = keep_number ? 0 : first_after_number(words);
    if (first == words.size()) first = 0;
    std::string joined;
    for (std::size_t i = first; i < words.size(); ++i) append_word(joined, words[i]);
    return joined;
}

std::vector<WordRun> heading_prefixes(std::string_view text) {
    const std::vector<Word> words = words_of(text);
    std::vector<WordRun> runs;
    std::string joined;
    for (std::size_t i = first_after_number(words); i + 1 < words.size(); ++i) {
        if (words[i].end_chars > MAX_HEADING_CHARS) break;
        append_word(joined, words[i]);
        runs.push_back({joined, 0, words[i].end});
    }
    return runs;
}

std::vector<WordRun> heading_suffixes(std::string_view text) {
    const std::vector<Word> words = words_of(text);
    const std::size_t chars = text::length(text);
    std::vector<WordRun> runs;
    std::u32string joined;
    bool numbered = false;
    // At least three words before it: a section letter or number alone is the heading's own.
    for (std::size_t i = words.size(); i > 3; --i) {
        const Word& word = words[i - 1];
        if (chars - word.start_chars > MAX_HEADING_CHARS) break;
        joined = joined.empty() ? word.text : word.text + U' ' + joined;
        numbered = numbered || is_number_word(word.text);
        if (numbered) runs.push_back({text::encode(joined), word.start, text.size()});
    }
    return runs;
}

std::string running_text(std::string_view text) {
    std::string out;
    bool digits = false, space = false;
    for (char c : text::strip(text)) {
        if (c >= '0' && c <= '9') {
            if (!digits) out += '#';
            digits = true;
            space = false;
            continue;
        }
        digits = false;
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (!space) out += ' ';
            space = true;
            continue;
        }
        space = false;
        out += c;
    }
    return out;
}

bool is_number_or_date(std::string_view text) {
    std::string trimmed = text::strip(text);
    if (trimmed.empty()) return false;
    return is_digits_and_punctuation(text::decode(trimmed)) || is_lower_roman(trimmed) || is_date_words(trimmed);
}

bool can_label_heading(std::string_view text) {
    std::string trimmed = text::strip(text);
    if (trimmed.empty() || is_unmapped_glyphs(trimmed)) return false;
    std::u32string code_points = text::decode(trimmed);
    if (code_points.size() > MAX_HEADING_CHARS) return false;
    return !is_number_or_date(trimmed) && !has_leader_dots(code_points) && !ends_with_spaced_dots(code_points) &&
           !starts_with_bullet(code_points);
}

}  // namespace zanth_tessel::parser::pdf_heading_text
