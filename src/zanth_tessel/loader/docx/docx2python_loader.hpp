#pragma once
// DOCX2PythonLoader: a DOCX file read as nested text into paragraph and table elements with
// style names, framed by the header and footer paragraphs. Picture markers become media
// references followed by image elements, footnote and endnote markers become the note texts,
// and HTML anchors become Markdown links; tables' `raw_table` cells get the same rewrites.
#include <string>
#include <vector>

#include "formats/frame/render_budget.hpp"
#include "formats/ooxml/docx_reading.hpp"
#include "support/regex.hpp"
#include "zanth_tessel/loader/base_loader.hpp"
#include "zanth_tessel/model/element.hpp"

namespace zanth_tessel::loader {

class DOCX2PythonLoader : public BaseLoader {
public:
    // `duplicate_merged_cells`: repeat a merged table cell's content in every position it covers.
    explicit DOCX2PythonLoader(bool duplicate_merged_cells = true);

    // Keyword read: `original_source`. `loaded_elements` is ignored.
    Value load(const std::string& source, const Value& loaded_elements = nullptr,
               const Kwargs& kwargs = {}) override;

    bool duplicate_merged_cells() const { return duplicate_merged_cells_; }
    Value settings() const override;

protected:
    using Section = ooxml::DocxReading::Section;

    // <a ... href="target" ...>text</a>, as the reader writes hyperlinks.
    virtual const Regex& hyperlink_pattern() const;

    // TableTooLargeError when the table's Markdown would pass `budget` (or the table bound).
    model::Element extract_table_element(const Section& table, const model::ElementMetadata& element_metadata,
                                         frame::RenderBudget* budget = nullptr) const;
    std::vector<model::Element> extract_text_elements(const Section& section,
                                                      const model::ElementMetadata& element_metadata) const;

    std::vector<model::Element> add_header_footer_info(std::vector<model::Element> elements,
                                                       const model::ElementMetadata& element_metadata,
                                                       const ooxml::DocxReading& doc) const;
    std::vector<model::Element> process_and_embed_media_references(std::vector<model::Element> elements,
                                                                   const ooxml::DocxReading& doc,
                                                                   const model::ElementMetadata& base_element_metadata) const;
    // The notes written out at their references take the text the document has left of
    // `max_characters`; past that a reference keeps its marker, with a warning naming the file.
    std::vector<model::Element> append_endnote_footnote_information(
        std::vector<model::Element> elements, const ooxml::DocxReading& doc,
        std::size_t max_characters = frame::RenderBudget::kMaxDocumentCharacters) const;
    std::vector<model::Element> convert_hyperlink_to_markdown(std::vector<model::Element> elements) const;

private:
    bool duplicate_merged_cells_;
};

}  // namespace zanth_tessel::loader
