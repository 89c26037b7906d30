#pragma once
// TabulaLoader: every table of a PDF that holds any text, found by the table engine one page at
// a time (ruled tables and borderless ones), as a table element: the cell grid in Markdown, the
// grid as `raw_table`, the box and the page number. Merged by coordinates into the earlier
// loader's elements when it is given some.
#include <string>
#include <vector>

#include "formats/frame/render_budget.hpp"
#include "zanth_tessel/loader/base_loader.hpp"
#include "zanth_tessel/model/element.hpp"

namespace zanth_tessel::loader {

class TabulaLoader : public BaseLoader {
public:
    // Options: `original_source`; every option also reaches the merge
    // (`is_object_inside_box_threshold`, `merge_element_with_duplicates`).
    Value load(const std::string& source, const Value& loaded_elements = nullptr, const Kwargs& kwargs = {}) override;

    // The table elements of one page's table records (the engine's JSON form), in order; a
    // record whose trimmed grid is empty gives none. KeyError for a record or cell that lacks a
    // field read. A "stream" record loses its zero-size empty cells first. A table whose Markdown
    // would pass `budget` (or the table bound) is left out with a warning.
    static std::vector<model::Element> extract_table_elements(const Value& json_tables,
                                                              const model::ElementMetadata& element_metadata,
                                                              int page_number, frame::RenderBudget* budget = nullptr);
    // The record's grid: the "text" of every cell of every row of "data".
    static std::vector<std::vector<std::string>> dict_to_table(const Value& table);
};

}  // namespace zanth_tessel::loader
