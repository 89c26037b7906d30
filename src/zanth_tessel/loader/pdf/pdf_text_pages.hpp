#pragma once
// The page walk the PDF text loaders share: each page is read and analysed in turn, its text
// containers put in reading order (formats/pdf/reading_order.hpp: top edge descending, then left
// edge, stable; column by column on a page set in columns) and handed on.
// Pages are read through PDFReading: a damaged page is reported and skipped or handed on with
// what could be read of it.
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "formats/pdf/layout_analysis.hpp"
#include "formats/pdf/outline.hpp"
#include "formats/pdf/page_content.hpp"
#include "support/value.hpp"
#include "zanth_tessel/model/element_metadata.hpp"

namespace zanth_tessel::logging {
class Logger;
}

namespace zanth_tessel::loader::pdf_text_pages {

struct PageText {
    const formats::pdf::PageContent& content;
    std::vector<formats::pdf::TextContainer> containers;  // in reading order
    std::int64_t layout_width;                             // rounded, halves to even
    std::int64_t layout_height;
    int page_index;  // from 0
};

// Opens `path` (exceptions of formats::pdf::Document) and calls `visit` once per page that can
// be read, in order; warnings go to `log`. ValueError naming the file when no page can be read.
// When `outline` is given, the document's outline is read into it (only the loaders whose
// elements can be headings read it).
void for_each_page(const std::string& path, zanth_tessel::logging::Logger& log,
                   const std::function<void(const PageText&)>& visit, formats::pdf::Outline* outline = nullptr);

// [round(x0), round(x1), round(|height - y0|), round(|height - y1|)].
std::vector<std::int64_t> coordinates(double x0, double y0, double x1, double y1, std::int64_t height);

// The metadata of a text or word element: `declared` (declared fields alone), then font_size and
// font_family (those of the first of `styles`, null without styles), coordinates, layout_width,
// layout_height, page_number (from 1) and sorted_element_format (`styles`). Made as one object of
// its final size that the record adopts, with no look-up per key.
model::ElementMetadata text_metadata(const model::ElementMetadata& declared, Value styles,
                                     const std::vector<std::int64_t>& coordinates, std::int64_t layout_width,
                                     std::int64_t layout_height, int page_number);

// Character styles (rounded size, font name) with their counts, in first-seen order.
class StyleTally {
public:
    void add(const formats::pdf::Char& c);
    bool empty() const { return styles_.empty(); }
    // [[size, font name], ...], most frequent first, ties in first-seen order.
    Value ranked() const;
    // The size of ranked()'s first style; 0 when empty.
    std::int64_t top_size() const;

private:
    std::vector<std::pair<std::pair<std::int64_t, std::string>, int>> styles_;
    // Neighbouring characters mostly share a style: the last one is tried first.
    size_t last_ = 0;
    double last_size_ = std::numeric_limits<double>::quiet_NaN();
    std::int64_t last_rounded_ = 0;
};

// A word: a run of characters of one line between white space (drawn, or inserted by the
// layout analysis); its box is the union of its characters' rounded boxes.
struct Word {
    std::string text;
    std::vector<std::int64_t> coordinates;  // [left, right, bottom, top]
    StyleTally styles;                      // of its own characters
    int page_number;                        // from 1
    std::int64_t layout_width;
    std::int64_t layout_height;
};

// Appends the words of the page's containers, in their order.
void page_words(const PageText& page, std::vector<Word>& out);

}  // namespace zanth_tessel::loader::pdf_text_pages
