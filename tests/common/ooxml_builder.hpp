#pragma once
// Small Office Open XML packages written by tests: a zip of the parts a case needs, with the
// content types and package relationships filled in.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zt_test {

using Parts = std::vector<std::pair<std::string, std::string>>;  // entry name -> content

// Writes `parts` as a zip at `path` (deflated).
void write_zip(const std::string& path, const Parts& parts);

// The zip `archive` (as write_zip writes it: no archive comment) with the stored size of entry
// `entry`, in its directory record and its local header alike, stretched to the start of the
// central directory: its data then hold every entry after it, as a crafted archive lays out
// entries that overlap.
std::string with_overlapping_entry(std::string archive, const std::string& entry);

// The zip `archive` with the name of entry `from` changed to `to` (of the same length) in its
// local header and its directory record, as a crafted archive names two entries alike.
std::string with_renamed_entry(std::string archive, const std::string& from, const std::string& to);

// A relationships part: each entry is {id, type suffix ("image", "hyperlink", ...), target};
// a target starting with "http" is external.
std::string rels(const std::vector<std::vector<std::string>>& entries);

// Word: `body` is the inner XML of w:body (w:, r:, a:, wp:, pic: and v: prefixes declared).
std::string docx_document(std::string_view body);
// A word package: word/document.xml plus `extra` parts; `document_rels` entries go to
// word/_rels/document.xml.rels (a styles part is always there, as rId900).
Parts docx_package(std::string_view body, const std::vector<std::vector<std::string>>& document_rels = {},
                   Parts extra = {}, std::string_view styles = {});
// A header or footer part ("hdr" or "ftr") holding `inner`.
std::string docx_margin(std::string_view tag, std::string_view inner);

// PowerPoint: each slide is the inner XML of p:spTree; `show` "" leaves the attribute out.
struct Slide {
    std::string shapes;
    std::string show;
    std::vector<std::vector<std::string>> rels;
};
Parts pptx_package(const std::vector<Slide>& slides, Parts extra = {});

// Excel: each sheet is {name, sheetData inner XML, extra XML after sheetData (mergeCells)};
// `shared_strings` and `styles` are whole parts ("" for none).
struct Sheet {
    std::string name;
    std::string data;
    std::string after;
    std::string state;
    bool chartsheet = false;
};
Parts xlsx_package(const std::vector<Sheet>& sheets, std::string_view shared_strings = {},
                   std::string_view styles = {}, std::string_view workbook_pr = {});

}  // namespace zt_test
