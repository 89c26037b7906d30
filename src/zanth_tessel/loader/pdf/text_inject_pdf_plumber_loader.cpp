/*
 * Fills the tables that the shared PDF reading finds with words located separately, and merges the
 * resulting table elements into those of an earlier loader. load() first fixes a size threshold
 * for the whole document, then lists per page the words small enough to go into cells, and last
 * walks the pages' tables and lets inject() place the words. The words come from the shared
 * reading if it has recorded them for the whole file, else from PDFMinerWordLoader; both ways end
 * in the same per-page lists. Those lists hold pointers to the word texts and a placed mark that
 * lasts from table to table, so the owners of the texts must stay alive and unchanged until the
 * last table is done.
 */
#include "zanth_tessel/loader/pdf/text_inject_pdf_plumber_loader.hpp"

#include <algorithm>
#include <optional>

#include "formats/frame/render_budget.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "support/errors.hpp"
#include "support/value_ops.hpp"
#include "zanth_tessel/loader/loader_utils.hpp"
#include "zanth_tessel/loader/pdf/pdf_loader_utils.hpp"
#include "zanth_tessel/loader/pdf/pdf_miner_word_loader.hpp"
#include "zanth_tessel/loader/pdf/pdf_reading.hpp"

namespace zanth_tessel::loader {

using model::Element;
using model::ElementMetadata;
using namespace formats::pdf;

namespace {

// A missing size and one that is not a number both give 0, so such words still take part in the
// count, under size 0.
double font_size_of(const Element& word) {
    const Value size = word.metadata.get("font_size", 0);
    return size.is_number() ? size.get<double>() : 0.0;
}

// Word sizes with their counts, in first-seen order.
class SizeCounts {
public:
    // Sizes are compared exactly, with no rounding: 10 and 10.01 are two entries. The search is
    // linear, which suits a document with few distinct sizes. `count` lets a page's ready-made
    // tally be added in one step.
    void add(double size, int count = 1) {
        auto it = std::find_if(counts_.begin(), counts_.end(), [&](const auto& c) { return c.first == size; });
        if (it == counts_.end()) counts_.emplace_back(size, count);
        else it->second += count;
    }
    // The most frequent size, ties to the first seen; 0 for none.
    double most_frequent() const {
        if (counts_.empty()) return 0;
        const auto* best = &counts_.front();
        // The strict comparison is what gives ties to the first seen size. For sizes 10, 12, 12,
        // 10 both counts are 2 and the result is 10; with >= it would be 12.
        for (const auto& c : counts_)
            if (c.second > best->second) best = &c;
        return best->first;
    }

private:
    std::vector<std::pair<double, int>> counts_;
};

// A word offered to the cells, with the centre of its coordinates [left, right, bottom, top] in
// the table finder's frame.
struct Placeable {
    // Not owned: it points into the shared reading's words or into the list load() keeps in
    // `read`.
    const std::string* text;
    double x, y;
    bool placed = false;
};

// Places the not yet placed words of one page (in the word loader's order) into the table's
// cells and returns the grid.
std::vector<std::vector<std::string>> inject(const Table& table, std::vector<Placeable>& page_words) {
    // Runs parallel to table.cells: contents[i] is the text gathered for cells[i].
    std::vector<std::string> contents(table.cells.size());
    for (Placeable& p : page_words) {
        // The test against the table's box spares the cell search for words elsewhere on the page.
        if (p.placed || !rounded_box_holds(table.bbox, p.x, p.y)) continue;
        for (size_t i = 0; i < table.cells.size(); ++i) {
            if (!rounded_box_holds(table.cells[i], p.x, p.y)) continue;
            if (!contents[i].empty()) contents[i] += " ";
            contents[i] += *p.text;
            // Set only when a cell took the word. A word inside the table's box but in none of its
            // cells stays free for a later table of the page.
            p.placed = true;
            break;
        }
    }
    // The rows are rebuilt from their slots, and a slot finds its text by comparing its box with
    // those of the cells. A slot without a cell gives an empty string, so the row keeps its width
    // and later columns stay in place.
    std::vector<std::vector<std::string>> grid;
    for (const auto& row : table.rows) {
        std::vector<std::string> cells;
        for (const auto& slot : row) {
            std::string content;
            if (slot)
                for (size_t i = 0; i < table.cells.size(); ++i)
                    if (table.cells[i] == *slot) content = contents[i];
            cells.push_back(std::move(content));
        }
        grid.push_back(std::move(cells));
    }
    return grid;
}

}  // namespace

// Applies the rule behind load()'s default threshold to finished word elements; load() itself
// counts from the word records and does not call this.
double TextInjectPDFPlumberLoader::paragraph_font_size(const std::vector<Element>& words) {
    SizeCounts sizes;
    for (const Element& word : words) sizes.add(font_size_of(word));
    return sizes.most_frequent();
}

Value TextInjectPDFPlumberLoader::load(const std::string& source, const Value& loaded_elements, const Kwargs& kwargs) {
    validate_file_extension(source, "PDF", "Text Inject PDF Plumber Loader");
    const ElementMetadata base =
        create_base_element_metadata(metadata_source(source, kwargs), std::string(model::element_metadata::PDF));
    // The words and the tables come from one reading of the file.
    PDFReadingScope shared_reading;
    const std::shared_ptr<PDFReading> reading = PDFReading::open(source);
    const auto pages = static_cast<size_t>(reading->page_count());
    std::optional<double> threshold;
    const Value given = kwargs.get("font_size_threshold");
    // Checked before any words are gathered, so an option of the wrong type fails early. A given 0
    // is kept as a threshold and is not taken for absent.
    if (!given.is_null()) {
        if (!given.is_number()) throw TypeError("font_size_threshold must be a number");
        threshold = given.get<double>();
    }

    // The words each page offers its tables, in the word loader's order. A pipeline's text loader
    // may have recorded them already; else they are read here.
    std::vector<std::vector<Placeable>> by_page(pages);
    // Declared outside the branch because by_page keeps pointers to its texts; it must live, and
    // not be changed, until the tables are filled.
    std::vector<PDFMinerWordLoader::Word> read;
    if (reading->has_all_words()) {
        SizeCounts sizes;
        // The counts of the whole document are summed before any word is filtered, since the
        // default threshold depends on all pages. Pages without recorded words are passed over.
        for (size_t i = 0; i < pages; ++i)
            if (const PDFPageWords* page = reading->words(static_cast<int>(i)))
                for (const auto& [size, count] : page->size_counts) sizes.add(static_cast<double>(size), count);
        // With a most frequent size of 10 the threshold is 20: a word of size 20 may still enter a
        // cell, one of 20.5 may not.
        if (!threshold) threshold = sizes.most_frequent() * 2;
        for (size_t i = 0; i < pages; ++i)
            if (const PDFPageWords* page = reading->words(static_cast<int>(i)))
                for (const PDFPageWords::Word& word : page->in_tables)
                    if (static_cast<double>(word.size) <= *threshold) by_page[i].push_back({&word.text, word.x, word.y});
    } else {
        read = PDFMinerWordLoader::read_words(source);
        SizeCounts sizes;
        for (const auto& word : read) sizes.add(static_cast<double>(word.styles.top_size()));
        if (!threshold) threshold = sizes.most_frequent() * 2;
        for (const auto& word : read) {
            const auto& c = word.coordinates;
            // Page numbers count from 1 here. The range test guards the index into by_page, which
            // has one list per page of the shared reading.
            if (static_cast<double>(word.styles.top_size()) > *threshold || word.page_number < 1 ||
                static_cast<size_t>(word.page_number) > pages)
                continue;
            // The centre is the mean of left and right and of bottom and top: a word from 100 to
            // 140 across gets x = 120.
            by_page[static_cast<size_t>(word.page_number - 1)].push_back(
                {&word.text, static_cast<double>(c[0] + c[1]) / 2, static_cast<double>(c[2] + c[3]) / 2});
        }
    }

    std::vector<Element> tables;
    {
        const auto log = zanth_core::LoggerManager().get_logger(class_name());
        frame::RenderBudget budget(source);
        for (int i = 0; i < reading->page_count(); ++i) {
            const PDFPageTables* page = reading->tables(i, *log);
            if (page == nullptr) continue;
            // A reference, not a copy, so that words placed in one table are marked as used for
            // the next tables of the page.
            std::vector<Placeable>& page_words = by_page[static_cast<size_t>(i)];
            // Restarts on each page and rises only for tables that received text: if the first of
            // two tables is empty, the second gets number 1.
            std::size_t number = 0;
            for (const Table& table : page->all) {
                const auto grid = trim_table_empty_cells(inject(table, page_words));
                if (grid.empty()) continue;  // no text: it must not replace the text it covers
                if (auto element = pdf_loader_utils::table_element(page->table_metadata(base, table), grid, i + 1,
                                                                   ++number, &budget, *log))
                    tables.push_back(std::move(*element));
            }
        }
        reading->finish(*log);
    }
    return pdf_loader_utils::merge_into_loaded_elements(tables, loaded_elements, kwargs, source);
}

}  // namespace zanth_tessel::loader
