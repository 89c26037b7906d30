/*
 * Turns a DOCX file into a list of element dictionaries. load() opens the document and creates one
 * base metadata and one render budget, then passes both to the section pass, which picks the text
 * or the table extractor for each block. The budget is shared by the tables of all sections, so
 * what one table uses is no longer there for later ones. The extractors copy the base metadata and
 * add one key of their own, which keeps elements independent of each other.
 */
#include "zanth_tessel/loader/docx/python_docx_loader.hpp"

#include <optional>

#include "formats/frame/markdown.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "support/text.hpp"
#include "zanth_tessel/loader/loader_utils.hpp"

namespace zanth_tessel::loader {

using model::Element;
using model::ElementMetadata;
namespace element = model::element;

namespace {

// Starts from the base's three constructor fields instead of copying the whole object, so a key
// set on the base beyond these is not carried into the element.
ElementMetadata with_key(const ElementMetadata& base, const std::string& key, Value value) {
    ElementMetadata metadata(base.source(), base.source_type(), base.loaded_datetime());
    metadata.set(key, std::move(value));
    return metadata;
}

Value grid_value(const std::vector<std::vector<std::string>>& grid) {
    Value rows = Value::array();
    for (const auto& row : grid) rows.push_back(row);
    return rows;
}

}  // namespace

Value PythonDOCXLoader::load(const std::string& source, const Value& loaded_elements, const Kwargs& kwargs) {
    validate_file_extension(source, "DOCX", "PythonDOCX Loader");
    try {
        ooxml::DocxDocument document(source);
        ElementMetadata base = create_base_element_metadata(metadata_source(source, kwargs),
                                                            std::string(model::element_metadata::DOCX));
        std::vector<Element> elements;
        // Created once per load, outside the section loop; creating it per section would turn the
        // document-wide limit into a per-section one.
        frame::RenderBudget budget(source);
        for (const ooxml::DocxSection& section : document.sections()) {
            std::vector<Element> part = extract_element_per_section(section, base, &budget);
            elements.insert(elements.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
        }
        return Element::to_list_dict(elements);
    } catch (const Exception&) {
        rethrow_naming_source(source);
    }
}

std::vector<Element> PythonDOCXLoader::extract_element_per_section(const ooxml::DocxSection& section,
                                                                   const ElementMetadata& element_metadata,
                                                                   frame::RenderBudget* budget) const {
    std::vector<Element> elements;
    // Header and footer paragraphs are added even when their text is blank; the blank filter below
    // applies to body blocks alone.
    for (const ooxml::DocxParagraph& p : section.header)
        elements.push_back(extract_text_element(p, element_metadata, element::HEADER));
    for (const ooxml::DocxBlock& block : section.body) {
        // Optional because an element is assigned in one of two branches; the skip after a failed
        // table must bypass the dereference below, since nothing was assigned.
        std::optional<Element> e;
        if (std::holds_alternative<ooxml::DocxParagraph>(block)) {
            e = extract_text_element(std::get<ooxml::DocxParagraph>(block), element_metadata);
        } else {
            try {
                e = extract_table_element(std::get<ooxml::DocxTable>(block), element_metadata, budget);
            } catch (const frame::TableTooLargeError& error) {
                // One table too large to render fails alone.
                zanth_core::LoggerManager().get_logger(class_name())->warning("Skipping a table: %s", error.what());
                continue;
            }
        }
        // Blank body paragraphs and tables without a non-blank cell yield nothing.
        if (!e->text.empty()) elements.push_back(std::move(*e));
    }
    for (const ooxml::DocxParagraph& p : section.footer)
        elements.push_back(extract_text_element(p, element_metadata, element::FOOTER));
    return elements;
}

Element PythonDOCXLoader::extract_text_element(const ooxml::DocxParagraph& paragraph,
                                               const ElementMetadata& element_metadata,
                                               std::string_view structure) const {
    // A paragraph without a style name stores null, so the key is present on every text element.
    Value style = paragraph.style_name ? Value(*paragraph.style_name) : Value(nullptr);
    std::string kind(structure.empty() ? element::UNCATEGORIZED_TEXT : structure);
    return Element(text::rstrip(paragraph.text), with_key(element_metadata, "style_name", std::move(style)), kind);
}

// Works in three steps: read the rows, trim the empty cells, then render. The trimmed grid feeds
// both the Markdown and raw_table, so the two describe the same cells.
Element PythonDOCXLoader::extract_table_element(const ooxml::DocxTable& table, const ElementMetadata& element_metadata,
                                                frame::RenderBudget* budget) const {
    std::vector<std::vector<std::string>> grid;
    for (const ooxml::DocxTableRow& row : table.rows) {
        // The grid view cannot be built for a row that continues a vertical merge from nowhere;
        // that row is read one value per cell element instead.
        const std::vector<std::string>& cells = row.grid_cells ? *row.grid_cells : row.element_cells;
        std::vector<std::string> values;
        values.reserve(cells.size());
        for (const std::string& cell : cells) values.push_back(text::strip(cell));
        grid.push_back(std::move(values));
    }
    grid = trim_table_empty_cells(grid);
    // Returns before a frame is built from no rows; the empty text makes the section pass drop
    // this element.
    if (grid.empty()) return Element("", element_metadata, std::string(element::UNCATEGORIZED_TEXT));
    std::string markdown = frame::to_markdown(frame::Frame::from_rows(grid), {.index = true, .budget = budget});
    return Element(std::move(markdown), with_key(element_metadata, "raw_table", grid_value(grid)),
                   std::string(element::TABLE));
}

}  // namespace zanth_tessel::loader
