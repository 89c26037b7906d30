#pragma once
// A word-processing document read section by section: each section's default header and
// footer (inherited from the previous section when it links to it), and the paragraphs and
// tables of its body in document order. Tables come both in the grid view (a merged cell
// repeated over every grid position it covers) and in the element view (one entry per cell
// element), since the grid view cannot be built for every row.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "formats/ooxml/package_limits.hpp"

namespace zanth_tessel::ooxml {

struct DocxParagraph {
    std::string text;                       // runs (hyperlinked ones too): text, tabs, breaks
    std::optional<std::string> style_name;  // display name; nullopt when no style resolves
};

struct DocxTableRow {
    // One text per grid column the row covers; nullopt when a vertical merge continues from a
    // grid position that has no cell above it.
    std::optional<std::vector<std::string>> grid_cells;
    std::vector<std::string> element_cells;  // one text per w:tc
};

struct DocxTable {
    std::vector<DocxTableRow> rows;
};

using DocxBlock = std::variant<DocxParagraph, DocxTable>;

struct DocxSection {
    std::vector<DocxParagraph> header;  // one empty paragraph when no header is in force
    std::vector<DocxBlock> body;
    std::vector<DocxParagraph> footer;
};

class DocxDocument {
public:
    // Reads the document at `path`: FileNotFoundError, or ValueError naming the file for a
    // damaged package, a missing part, malformed XML or a package that is no word document.
    explicit DocxDocument(const std::string& path, PackageLimits limits = {});

    const std::vector<DocxSection>& sections() const { return sections_; }

private:
    std::vector<DocxSection> sections_;
};

}  // namespace zanth_tessel::ooxml
