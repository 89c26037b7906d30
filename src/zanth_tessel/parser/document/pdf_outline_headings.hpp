#pragma once
// The outline step of PDFParser: each outline entry names the text element that holds its
// heading (docs/parsers.md). Every element's words are read once and each page's elements are
// indexed once by the word runs they hold, so the work grows with the elements and the entries,
// not with their product (an outline of 16,000 entries on a page of 2,800 elements took minutes).
#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "support/value.hpp"
#include "zanth_tessel/model/element.hpp"

namespace zanth_tessel::parser {

class PdfOutlineHeadings {
public:
    // `outline` as the loaders hand it on: [[level, title, page], ...]; malformed entries, and
    // those without a page or words, are passed over.
    explicit PdfOutlineHeadings(const Value& outline);

    // Labels the uncategorized elements the entries name as `heading N` and returns each
    // element's level (0: named by none). An entry names the first still unnamed element of its
    // page, else of the next, else of the previous one, whose words are its words; else the first
    // whose text starts with its words and goes on, else the first whose text ends with its
    // words, section number included, after other text: the heading is then cut from the element
    // into one of its own, both with the element's metadata.
    std::vector<int> name(std::vector<model::Element>& elements) const;

private:
    struct Entry {
        int level;
        double page;
        std::string words;       // heading_words of the title
        std::string full_words;  // the same with a leading section number kept
    };
    std::vector<Entry> entries_;
};

}  // namespace zanth_tessel::parser
