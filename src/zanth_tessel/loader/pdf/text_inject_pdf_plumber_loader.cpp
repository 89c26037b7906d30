#include "zanth_tessel/loader/pdf/text_inject_pdf_plumber_loader.hpp"

#include <algorithm>

#include "formats/frame/markdown.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "support/errors.hpp"
#include "support/math.hpp"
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

double font_size_of(const Element& word) {
    const Value size = word.metadata.get("font_size", 0);
    return size.is_number() ? size.get<double>() : 0.0;
}

// The most frequent size, ties to the first seen; 0 for none.
double most_frequent(const std::vector<double>& sizes) {
    std::vector<std::pair<double, int>> counts;
    for (const double size : sizes) {
        auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == size; });
        if (it == counts.end()) counts.emplace_back(size, 1);
        else ++it->second;
    }
    if (counts.empty()) return 0;
    const auto* best = &counts.front();
    for (const auto& c : counts)
        if (c.second > best->second) best = &c;
    return best->first;
}

// A word offered to the cells, with the centre of its coordinates [left, right, bottom, top] in
// the table finder's frame.
struct Placeable {
    const std::string* text;
    int page;  // from 1
    double x, y;
    bool placed = false;
};

Placeable placeable(const PDFMinerWordLoader::Word& word) {
    const auto& c = word.coordinates;
    return {&word.text, word.page_number, static_cast<double>(c[0] + c[1]) / 2, static_cast<double>(c[2] + c[3]) / 2};
}

// Integer boxes, as the words' coordinates are.
bool holds(const TableBox& box, double x, double y) {
    const double x0 = py::round(box.x0), x1 = py::round(box.x1);
    const double top = py::round(box.top), bottom = py::round(box.bottom);
    return x >= x0 && x <= x1 && y >= top && y <= bottom;
}

// Places the not yet placed words of one page (in the word loader's order) into the table's
// cells and returns the grid.
std::vector<std::vector<std::string>> inject(const Table& table, std::vector<Placeable*>& page_words) {
    std::vector<std::string> contents(table.cells.size());
    for (Placeable* p : page_words) {
        if (p->placed || !holds(table.bbox, p->x, p->y)) continue;
        for (size_t i = 0; i < table.cells.size(); ++i) {
            if (!holds(table.cells[i], p->x, p->y)) continue;
            if (!contents[i].empty()) contents[i] += " ";
            contents[i] += *p->text;
            p->placed = true;
            break;
        }
    }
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

double TextInjectPDFPlumberLoader::paragraph_font_size(const std::vector<Element>& words) {
    std::vector<double> sizes;
    sizes.reserve(words.size());
    for (const Element& word : words) sizes.push_back(font_size_of(word));
    return most_frequent(sizes);
}

Value TextInjectPDFPlumberLoader::load(const std::string& source, const Value& loaded_elements, const Kwargs& kwargs) {
    validate_file_extension(source, "PDF", "Text Inject PDF Plumber Loader");
    const ElementMetadata base =
        create_base_element_metadata(metadata_source(source, kwargs), std::string(model::element_metadata::PDF));
    // The words and the tables come from one reading of the file.
    PDFReadingScope shared_reading;
    const std::vector<PDFMinerWordLoader::Word> words = PDFMinerWordLoader::read_words(source);
    // A word's font size is its most frequent rounded character size.
    std::vector<double> sizes;
    sizes.reserve(words.size());
    for (const auto& word : words) sizes.push_back(static_cast<double>(word.styles.top_size()));

    double threshold;
    const Value given = kwargs.get("font_size_threshold");
    if (!given.is_null()) {
        if (!given.is_number()) throw TypeError("font_size_threshold must be a number");
        threshold = given.get<double>();
    } else {
        threshold = most_frequent(sizes) * 2;
    }
    std::vector<Placeable> pool;
    for (size_t i = 0; i < words.size(); ++i)
        if (sizes[i] <= threshold) pool.push_back(placeable(words[i]));

    std::vector<Element> tables;
    {
        const auto log = zanth_core::LoggerManager().get_logger(class_name());
        const std::shared_ptr<PDFReading> reading = PDFReading::open(source);
        std::vector<std::vector<Placeable*>> by_page(static_cast<size_t>(reading->page_count()));
        for (Placeable& p : pool)
            if (p.page >= 1 && p.page <= reading->page_count()) by_page[static_cast<size_t>(p.page - 1)].push_back(&p);
        for (int i = 0; i < reading->page_count(); ++i) {
            const PDFPageTables* page = reading->tables(i, *log);
            if (page == nullptr) continue;
            std::vector<Placeable*>& page_words = by_page[static_cast<size_t>(i)];
            for (const Table& table : page->all) {
                const auto grid = trim_table_empty_cells(inject(table, page_words));
                if (grid.empty()) continue;  // no text: it must not replace the text it covers
                ElementMetadata metadata(base.source(), base.source_type(), base.loaded_datetime());
                metadata.set("coordinates", pdf_loader_utils::bbox_to_coordinates(table.bbox.x0, table.bbox.top,
                                                                                  table.bbox.x1, table.bbox.bottom));
                metadata.set("layout_width", py::round(page->width));
                metadata.set("layout_height", py::round(page->height));
                metadata.set("page_number", i + 1);
                Value rows = Value::array();
                for (const auto& row : grid) rows.push_back(Value(row));
                metadata.set("raw_table", rows);
                std::string markdown = frame::to_markdown(frame::Frame::from_rows(grid));
                tables.emplace_back(std::move(markdown), std::move(metadata), std::string(model::element::TABLE));
            }
        }
        reading->finish(*log);
    }
    return pdf_loader_utils::merge_into_loaded_elements(tables, loaded_elements, kwargs, source);
}

}  // namespace zanth_tessel::loader
