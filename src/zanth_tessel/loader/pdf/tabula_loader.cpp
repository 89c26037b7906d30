/*
 * Turns the tables that the table engine finds on a PDF's pages into table elements and merges
 * them into the elements of an earlier loader. Data passes through a JSON form on the way: load()
 * makes one record per found table, extract_table_elements() checks and cleans the records of one
 * page, and dict_to_table() reduces a record to a grid of strings. One render budget for the file
 * is handed to the table elements of its pages, and a second reader of the same file is opened
 * once a page has a table. Malformed records end the call with a KeyError or TypeError, while
 * unreadable pages and empty grids are passed over.
 */
#include "zanth_tessel/loader/pdf/tabula_loader.hpp"

#include <memory>

#include "formats/frame/render_budget.hpp"
#include "formats/pdf/page_reader.hpp"
#include "formats/pdf/table_engine.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "support/errors.hpp"
#include "support/json.hpp"
#include "support/text.hpp"
#include "zanth_tessel/loader/loader_utils.hpp"
#include "zanth_tessel/loader/pdf/pdf_loader_utils.hpp"
#include "zanth_tessel/loader/pdf/pdf_reading.hpp"

namespace zanth_tessel::loader {

using model::Element;
using model::ElementMetadata;

namespace {

// An empty cell of no size as the record's JSON text writes it.
constexpr const char* kPlaceholder = R"({"top": 0.0, "left": 0.0, "width": 0.0, "height": 0.0, "text": ""})";

// The returned reference points into `record`, so the record must outlive it. The error text holds
// the key in single quotes, as Python's KeyError prints it.
const Value& field(const Value& record, const char* key) {
    if (!record.is_object() || !record.contains(key)) throw KeyError(std::string("'") + key + "'");
    return record.at(key);
}

// Integers and floating-point numbers both pass and come back as double; a null or a string is a
// TypeError that names the field.
double number(const Value& record, const char* key) {
    const Value& v = field(record, key);
    if (!v.is_number()) throw TypeError(std::string("table field '") + key + "' is not a number");
    return v.get<double>();
}

// The stream clean-up: the placeholders leave their rows, the cells behind them move up.
Value without_placeholders(const Value& record) {
    // The match is on text, so kPlaceholder has to agree with json::dumps in key order, separators
    // and the form of 0.0. Cell text cannot match by accident, since quotes inside a JSON string
    // are escaped.
    const std::string placeholder = kPlaceholder;
    std::string text = json::dumps(record);
    // The order of the three steps keeps the JSON valid. With P for a placeholder, the row [P, A,
    // P] first becomes [A, P], then [A]; a row [P] has no comma beside it and is left to the last
    // step, which makes it []. Running the last step first would leave stray commas that
    // json::loads cannot parse.
    text = text::replace(text, placeholder + ", ", "");
    text = text::replace(text, ", " + placeholder, "");
    text = text::replace(text, placeholder, "");
    return json::loads(text);
}

}  // namespace

// Rows keep their own lengths here, so the grid may be ragged, above all after placeholders were
// taken out of a stream record. The first malformed row or cell ends the call and no partial grid
// is returned.
std::vector<std::vector<std::string>> TabulaLoader::dict_to_table(const Value& table) {
    const Value& data = field(table, "data");
    if (!data.is_array()) throw TypeError("table field 'data' is not a list of rows");
    std::vector<std::vector<std::string>> grid;
    for (const Value& row : data) {
        if (!row.is_array()) throw TypeError("a table row is not a list of cells");
        std::vector<std::string> cells;
        for (const Value& cell : row) {
            const Value& text = field(cell, "text");
            if (!text.is_string()) throw TypeError("a table cell's 'text' is not a string");
            cells.push_back(text.get<std::string>());
        }
        grid.push_back(std::move(cells));
    }
    return grid;
}

std::vector<Element> TabulaLoader::extract_table_elements(const Value& json_tables, const ElementMetadata& element_metadata,
                                                          int page_number, frame::RenderBudget* budget) {
    // A list is required even for a single table; a bare record would otherwise be walked field by
    // field.
    if (!json_tables.is_array()) throw TypeError("table records must be a list");
    std::vector<Element> elements;
    std::size_t tables_read = 0;
    const auto log = zanth_core::LoggerManager().get_logger("TabulaLoader");
    for (const Value& received : json_tables) {
        // The four box fields are read before the grid is looked at, so a record that lacks one is
        // a KeyError even when its cells hold no text.
        const Value coordinates = pdf_loader_utils::bbox_to_coordinates(
            number(received, "left"), number(received, "top"), number(received, "right"), number(received, "bottom"));
        const Value& method = field(received, "extraction_method");
        // A method that is not a string, such as null, counts as not "stream" and the record keeps
        // its placeholders; a missing field is still a KeyError.
        const bool stream = method.is_string() && method.get_ref<const std::string&>() == "stream";
        const Value table = stream ? without_placeholders(received) : received;
        const auto grid = trim_table_empty_cells(dict_to_table(table));
        if (grid.empty()) continue;
        // A fresh record per table takes over just the source, its type and the load time, so
        // other keys set on `element_metadata` do not reach the tables and no two tables share
        // coordinates.
        ElementMetadata metadata(element_metadata.source(), element_metadata.source_type(),
                                 element_metadata.loaded_datetime());
        metadata.set("coordinates", coordinates);
        // The number rises for tables with text, before it is known whether an element results. Of
        // three records with the first one empty, the others get 1 and 2; if table_element() gives
        // nothing for number 1, the next is still 2.
        if (auto element = pdf_loader_utils::table_element(std::move(metadata), grid, page_number, ++tables_read, budget, *log))
            elements.push_back(std::move(*element));
    }
    return elements;
}

Value TabulaLoader::load(const std::string& source, const Value& loaded_elements, const Kwargs& kwargs) {
    validate_file_extension(source, "PDF", "Tabula Loader");
    const ElementMetadata base =
        create_base_element_metadata(metadata_source(source, kwargs), std::string(model::element_metadata::PDF));
    std::vector<Element> tables;
    {
        const auto log = zanth_core::LoggerManager().get_logger(class_name());
        const std::shared_ptr<PDFReading> reading = PDFReading::open(source);
        std::unique_ptr<formats::pdf::PageReader> glyphs;  // opened at the first page with a table
        // Declared outside the page loop so that the tables of the whole file draw on one budget.
        frame::RenderBudget budget(source);
        for (int i = 0; i < reading->page_count(); ++i) {
            const formats::pdf::PageContent page = reading->read_page(i, *log);
            if (!page.readable) continue;
            std::vector<formats::pdf::PageTable> found = formats::pdf::find_page_tables(page);
            if (found.empty()) continue;
            if (!glyphs) glyphs = std::make_unique<formats::pdf::PageReader>(source);
            // Character data is read just for pages where tables were found, which spares the
            // second reader the remaining pages.
            const auto dict = glyphs->read_text_dict(i, true);
            // Has to come before table_record(), because the records are built from `found` as it
            // stands after this call.
            formats::pdf::cover_char_boxes(found, dict.dict);
            Value records = Value::array();
            for (const auto& table : found) records.push_back(formats::pdf::table_record(table));
            // Page indexes count from 0 in the readers and from 1 in the elements, hence i + 1.
            // Each call handles one page, so table numbers restart there.
            for (Element& e : extract_table_elements(records, base, i + 1, &budget)) tables.push_back(std::move(e));
        }
        // Called once, after the last page; an exception in the loop skips it. The block then
        // ends, and this loader's hold on both readers goes before the merge starts.
        reading->finish(*log);
    }
    return pdf_loader_utils::merge_into_loaded_elements(tables, loaded_elements, kwargs, source);
}

}  // namespace zanth_tessel::loader
