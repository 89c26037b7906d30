#include "zanth_tessel/loader/pdf/text_inject_pdf_plumber_loader.hpp"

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

// The centre of a word's coordinates [left, right, bottom, top], in the table finder's frame.
bool centre_of(const Element& word, double& x, double& y) {
    const Value c = word.metadata.get("coordinates", Value::array());
    if (!c.is_array() || c.size() < 4) return false;
    for (int i = 0; i < 4; ++i)
        if (!c[i].is_number()) return false;
    x = (c[0].get<double>() + c[1].get<double>()) / 2;
    y = (c[2].get<double>() + c[3].get<double>()) / 2;
    return true;
}

// Integer boxes, as the words' coordinates are.
bool holds(const TableBox& box, double x, double y) {
    const double x0 = py::round(box.x0), x1 = py::round(box.x1);
    const double top = py::round(box.top), bottom = py::round(box.bottom);
    return x >= x0 && x <= x1 && y >= top && y <= bottom;
}

// Places the pool's words of `page_number` into the table's cells; returns the grid and leaves
// in `pool` the words that found no cell.
std::vector<std::vector<std::string>> inject(const Table& table, std::vector<Element>& pool, int page_number) {
    std::vector<std::string> contents(table.cells.size());
    std::vector<Element> remaining;
    for (Element& word : pool) {
        const Value page = word.metadata.get("page_number", 0);
        double x = 0, y = 0;
        bool placed = false;
        if (py::equal(page, Value(page_number)) && centre_of(word, x, y) && holds(table.bbox, x, y)) {
            for (size_t i = 0; i < table.cells.size(); ++i) {
                if (!holds(table.cells[i], x, y)) continue;
                if (!contents[i].empty()) contents[i] += " ";
                contents[i] += word.text;
                placed = true;
                break;
            }
        }
        if (!placed) remaining.push_back(std::move(word));
    }
    pool = std::move(remaining);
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
    std::vector<std::pair<double, int>> counts;
    for (const Element& word : words) {
        const double size = font_size_of(word);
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

Value TextInjectPDFPlumberLoader::load(const std::string& source, const Value& loaded_elements, const Kwargs& kwargs) {
    validate_file_extension(source, "PDF", "Text Inject PDF Plumber Loader");
    const ElementMetadata base =
        create_base_element_metadata(metadata_source(source, kwargs), std::string(model::element_metadata::PDF));
    // The words and the tables come from one reading of the file.
    PDFReadingScope shared_reading;
    std::vector<Element> words = Element::from_list_dict(PDFMinerWordLoader().load(source));

    double threshold;
    const Value given = kwargs.get("font_size_threshold");
    if (!given.is_null()) {
        if (!given.is_number()) throw TypeError("font_size_threshold must be a number");
        threshold = given.get<double>();
    } else {
        threshold = paragraph_font_size(words) * 2;
    }
    std::vector<Element> pool;
    for (Element& word : words)
        if (font_size_of(word) <= threshold) pool.push_back(std::move(word));

    std::vector<Element> tables;
    {
        const auto log = zanth_core::LoggerManager().get_logger(class_name());
        const std::shared_ptr<PDFReading> reading = PDFReading::open(source);
        for (int i = 0; i < reading->page_count(); ++i) {
            const PDFPageTables* page = reading->tables(i, *log);
            if (page == nullptr) continue;
            for (const Table& table : page->all) {
                const auto grid = trim_table_empty_cells(inject(table, pool, i + 1));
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
