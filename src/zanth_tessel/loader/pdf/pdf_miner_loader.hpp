#pragma once
// PDFMinerLoader: one element per text container of the PDF's text layer, with the page number,
// the container's box, the page size and the container's fonts.
#include <string>

#include "zanth_tessel/loader/base_loader.hpp"

namespace zanth_tessel::loader {

class PDFMinerLoader : public BaseLoader {
public:
    // `loaded_elements` is ignored; option `original_source` replaces the path in `source`.
    Value load(const std::string& source, const Value& loaded_elements = nullptr, const Kwargs& kwargs = {}) override;
    std::vector<model::Element> load_elements(const std::string& source, const Kwargs& kwargs = {}) override;
};

}  // namespace zanth_tessel::loader
