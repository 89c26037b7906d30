#pragma once
// PythonDOCXLoader: a DOCX file to header, paragraph, table and footer elements, section by
// section in document order. Paragraphs carry their style's display name (`style_name`), tables
// their Markdown text and trimmed cell grid (`raw_table`).
#include <optional>
#include <string>
#include <vector>

#include "formats/frame/render_budget.hpp"
#include "formats/ooxml/docx_document.hpp"
#include "zanth_tessel/loader/base_loader.hpp"
#include "zanth_tessel/model/element.hpp"

namespace zanth_tessel::loader {

class PythonDOCXLoader : public BaseLoader {
public:
    PythonDOCXLoader() = default;

    // Keyword read: `original_source`. `loaded_elements` is ignored.
    Value load(const std::string& source, const Value& loaded_elements = nullptr,
               const Kwargs& kwargs = {}) override;

protected:
    // A table too large to render (over `budget` or the table bound) is left out with a warning.
    std::vector<model::Element> extract_element_per_section(const ooxml::DocxSection& section,
                                                            const model::ElementMetadata& element_metadata,
                                                            frame::RenderBudget* budget = nullptr) const;
    model::Element extract_text_element(const ooxml::DocxParagraph& paragraph,
                                        const model::ElementMetadata& element_metadata,
                                        std::string_view structure = {}) const;
    // A table without any non-blank cell gives an element with empty text. TableTooLargeError
    // when its Markdown would pass `budget` (or the table bound).
    model::Element extract_table_element(const ooxml::DocxTable& table, const model::ElementMetadata& element_metadata,
                                         frame::RenderBudget* budget = nullptr) const;
};

}  // namespace zanth_tessel::loader
