#pragma once
// A word-processing document read as nested text: the body as a list of sections (a table, or
// a run of free paragraphs as one single-cell section), each a list of rows of cells of
// paragraphs; the header and footer paragraphs; the pictures; and the footnote and endnote
// texts by note id. Paragraph text carries inline markers for what is not text:
//   picture        "----media/<name>----"   (name: the image file's name in the package)
//   footnote <id>  "----footnote<id>----"
//   endnote <id>   "----endnote<id>----"
//   hyperlink      <a href="<target>">text</a>
// The whole file is read once; each paragraph's style comes with it as a value of its own.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "formats/ooxml/package_limits.hpp"

namespace zanth_tessel::ooxml {

class DocxReading {
public:
    struct Paragraph {
        std::string text;
        std::string style;  // the paragraph style's display name; "" when none resolves
    };
    using Cell = std::vector<Paragraph>;
    using Row = std::vector<Cell>;
    using Section = std::vector<Row>;

    // `duplicate_merged_cells`: whether a merged cell's paragraphs stand in every grid position
    // the merge covers (otherwise the covered positions are empty cells).
    explicit DocxReading(const std::string& path, bool duplicate_merged_cells = true, PackageLimits limits = {});

    const std::vector<Section>& body() const { return body_; }
    const std::vector<std::string>& header() const { return header_; }
    const std::vector<std::string>& footer() const { return footer_; }
    // Image name -> bytes, in the order the parts reference them.
    const std::vector<std::pair<std::string, std::string>>& images() const { return images_; }
    // Note id (as in the markers) -> the note's text: its non-empty paragraphs joined by "\n",
    // outer white space removed.
    const std::map<std::string, std::string>& footnotes() const { return footnotes_; }
    const std::map<std::string, std::string>& endnotes() const { return endnotes_; }
    const std::string& path() const { return path_; }

private:
    friend class DocxReadingBuilder;
    std::string path_;
    std::vector<Section> body_;
    std::vector<std::string> header_, footer_;
    std::vector<std::pair<std::string, std::string>> images_;
    std::map<std::string, std::string> footnotes_, endnotes_;
};

}  // namespace zanth_tessel::ooxml
