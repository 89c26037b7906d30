#pragma once
// PDFPlumberLoader: one table element per ruled table of the PDF (Markdown text, the cell grid
// as `raw_table`, box, page size, page number), merged by coordinates into the earlier loader's
// elements when it is given some. Filled boxes (rectangles at least 1 pt in both directions)
// take no part in finding tables; tables whose cells are all blank yield nothing.
#include <string>

#include "zanth_tessel/loader/base_loader.hpp"

namespace zanth_tessel::loader {

class PDFPlumberLoader : public BaseLoader {
public:
    // Options: `original_source`; every option also reaches the merge
    // (`is_object_inside_box_threshold`, `merge_element_with_duplicates`).
    Value load(const std::string& source, const Value& loaded_elements = nullptr, const Kwargs& kwargs = {}) override;
};

}  // namespace zanth_tessel::loader
