#pragma once
// PDFReading: one PDF file as the PDF loaders read it, page by page.
//
// A damaged page fails alone: it is logged as a warning naming the file and the page, what was
// interpreted before the damage is kept, and the other pages are read. The load fails only when
// the file cannot be opened or no page at all can be read. A file MuPDF had to repair is loaded
// with a warning that it is damaged.
//
// While a PDFReadingScope lives on a thread, the loaders on that thread share one reading per
// file (identified by path, device, inode, size and modification time): the document is opened
// once, and the first full reading of a page also records what the table loaders need of it
// (its tables with their cell texts, and on request a digest of its words), so a pipeline
// interprets each page once. Nothing else of a page is kept: memory beyond the result stays at
// one page's content and these records.
#include <memory>
#include <string>
#include <vector>

#include "formats/pdf/document.hpp"
#include "formats/pdf/outline.hpp"
#include "formats/pdf/table_finder.hpp"
#include "zanth_tessel/loader/pdf/pdf_text_pages.hpp"
#include "zanth_tessel/loader/pdf/pdf_reading_scope.hpp"
#include "zanth_tessel/model/element_metadata.hpp"

namespace zanth_tessel::logging {
class Logger;
}

namespace zanth_tessel::loader {

// What the table loaders need of a page.
struct PDFPageTables {
    struct Ruled {
        formats::pdf::Table table;
        formats::pdf::TableGrid grid;
    };
    double width = 0;
    double height = 0;
    // Found without the filled boxes, with their cell texts (PDFPlumberLoader).
    std::vector<Ruled> ruled;
    // Found on all the page's paths (TextInjectPDFPlumberLoader fills the cells itself).
    std::vector<formats::pdf::Table> all;

    // The metadata of a table element of this page: `base`'s source, type and time, then the
    // table's coordinates and the page's layout width and height.
    model::ElementMetadata table_metadata(const model::ElementMetadata& base, const formats::pdf::Table& table) const;
};

// What TextInjectPDFPlumberLoader needs of a page's words: every word's size (as counts, in
// first-seen order) and the words whose centre lies in one of the page's tables (`all`).
struct PDFPageWords {
    struct Word {
        std::string text;
        std::int64_t size;  // the size of its most frequent style
        double x, y;        // its centre, in the table finder's frame
    };
    std::vector<std::pair<std::int64_t, int>> size_counts;
    std::vector<Word> in_tables;  // in the page's word order
};

// Whether the box, its edges rounded as the words' coordinates are, holds (x, y).
bool rounded_box_holds(const formats::pdf::TableBox& box, double x, double y);

// Filled boxes (cell shading, backgrounds: rectangles at least 1 pt in both directions) take no
// part in finding ruled tables; thin rectangles still rule cells.
bool is_filled_box(const formats::pdf::PathObject& path);

class PDFReading {
public:
    // The reading of `path` this thread's scope shares, or a new one outside a scope.
    // Exceptions of formats::pdf::Document for a file that cannot be opened.
    static std::shared_ptr<PDFReading> open(const std::string& path);

    const std::string& path() const { return doc_.path(); }
    int page_count() const { return doc_.page_count(); }
    // The document's outline (bookmarks), read on each call.
    formats::pdf::Outline outline() { return formats::pdf::read_outline(doc_); }

    // Page `index` (from 0) in full, or what could be read of it (see readable()); a damaged
    // page is logged once on `log`.
    formats::pdf::PageContent read_page(int index, zanth_tessel::logging::Logger& log);

    // The page's tables; null when nothing of the page can be read.
    const PDFPageTables* tables(int index, zanth_tessel::logging::Logger& log);

    // In a reading shared by a scope that records words (see PDFReadingScope), the first text
    // loader records each page's words as it reads the page; null for a page not recorded.
    bool records_words() const { return records_words_; }
    const PDFPageWords* words(int index) const;
    void record_words(int index, const std::vector<pdf_text_pages::Word>& words);
    // True when every page that can be read has its words recorded.
    bool has_all_words() const;

    // Called after a loader went through the pages: ValueError naming the file when no page
    // could be read (or a repaired file has none), else a warning, once, for a repaired file
    // and one for a file that claims more pages than it holds.
    void finish(zanth_tessel::logging::Logger& log);

    PDFReading(const std::string& path, bool shared, bool records_words = false);

private:
    enum class PageState : unsigned char { unknown, readable, unreadable };

    void note(const formats::pdf::PageContent& content, zanth_tessel::logging::Logger& log);
    void record_tables(const formats::pdf::PageContent& content);

    formats::pdf::Document doc_;
    bool shared_;
    bool records_words_;
    bool warned_repaired_ = false;
    bool warned_missing_pages_ = false;
    std::string first_error_;  // of the first page that could not be read
    std::vector<PageState> states_;
    std::vector<std::unique_ptr<PDFPageTables>> tables_;  // by page; null until learnt
    std::vector<std::unique_ptr<PDFPageWords>> words_;    // by page; null until recorded
};

}  // namespace zanth_tessel::loader
