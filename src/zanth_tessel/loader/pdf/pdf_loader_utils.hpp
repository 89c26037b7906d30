#pragma once
// PDF coordinates, the containment share, and the merge of table elements into earlier text
// elements by coordinates.
//
// `coordinates` are [left, right, bottom, top] in points, origin at the page's top-left corner,
// y growing downward (so top <= bottom). A library box is (x0, top, x1, bottom).
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "formats/pdf/outline.hpp"
#include "support/kwargs.hpp"
#include "support/value.hpp"
#include "zanth_tessel/model/element.hpp"

namespace zanth_tessel::logging {
class Logger;
}

namespace zanth_tessel::frame {
class RenderBudget;
}

namespace zanth_tessel::loader::pdf_loader_utils {

// [round(x0), round(x1), round(bottom), round(top)], halves to even. IndexError for fewer than
// four values.
Value bbox_to_coordinates(const Value& bbox);
Value bbox_to_coordinates(double x0, double top, double x1, double bottom);

// The share of the object's box that lies inside the box (points and lines by their length).
// Both are `coordinates`; IndexError when either holds fewer than four values.
double calculate_object_intersection_over_box_area(const Value& object_coordinates, const Value& box_coordinates);

bool is_object_inside_box(const Value& object_coordinates, const Value& box_coordinates, double threshold = 1);

// Hands the document's outline to the structure parser: the first element's metadata gains
// formats::pdf::kOutlineMetadataKey, [[level, title, page], ...] (page from 1, -1 for none), when
// the outline has entries. An outline over kMaxOutlineEntries, or one that loops, is not handed
// on; `log` warns "PDF file '<path>' has an outline of more than N entries; it is not used" (or
// "... whose entries loop; ..."), and names the file when entries nested too deep were left out.
void attach_outline(std::vector<model::Element>& elements, const formats::pdf::Outline& outline,
                    const std::string& path, zanth_tessel::logging::Logger& log);

// The element of a table the table loaders found: `metadata` (holding the table's own keys)
// gains `page_number` and `raw_table` (the grid), and the text is the grid as Markdown with an
// index column, charged to `budget` as "page P, table N". None, with a warning on `log`, when the
// table is too large to render: it fails alone.
std::optional<model::Element> table_element(model::ElementMetadata metadata,
                                            const std::vector<std::vector<std::string>>& grid, int page_number,
                                            std::size_t table_number, frame::RenderBudget* budget,
                                            zanth_tessel::logging::Logger& log);

// Combines a table with the text elements it covers; the result stands for the table.
using MergeElementWithDuplicates =
    std::function<model::Element(model::Element new_element, const std::vector<model::Element>& duplicate_elements)>;

// Puts the tables (`loaded_elements`) into `existing_loaded_elements`: each table takes the most
// frequent font data (weighted by text length) and all links of the uncategorized text elements
// it covers on its page, then stands at the place of the first of them, and they leave the list.
// A table that takes the place of no text element (it covers none, its page has none, or an
// earlier table took all of them) is not dropped: it is inserted on its page in reading order.
//
// Options: `is_object_inside_box_threshold` (number, default 1) and, as a typed object,
// `merge_element_with_duplicates` (MergeElementWithDuplicates). `loaded_elements` is replaced
// entry by entry with the combined tables. Elements and tables are indexed by page, so only
// those of one page are compared; pass the existing elements by move to keep them uncopied.
std::vector<model::Element> merge_loaded_elements_by_coordinates(std::vector<model::Element>& loaded_elements,
                                                                 std::vector<model::Element> existing_loaded_elements,
                                                                 const Kwargs& kwargs = {});

// What the table loaders return: `tables` alone, or merged (as above) into `loaded_elements`
// when that is a non-empty list. An error about `loaded_elements` keeps its kind and message,
// after the words "Cannot merge the tables of '<source>' into the loaded elements: ".
Value merge_into_loaded_elements(std::vector<model::Element>& tables, const Value& loaded_elements,
                                 const Kwargs& kwargs, const std::string& source);

// The default combine.
model::Element merge_element_with_duplicates(model::Element new_element,
                                             const std::vector<model::Element>& duplicate_elements);

}  // namespace zanth_tessel::loader::pdf_loader_utils
