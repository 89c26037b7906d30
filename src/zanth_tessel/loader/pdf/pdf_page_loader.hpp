#pragma once
// PDFPageLoader: a picture of every page as a page element, each followed by the earlier
// loaders' elements of that page, whose texts and pictures it also carries.
#include <string>
#include <vector>

#include "zanth_tessel/loader/base_loader.hpp"
#include "zanth_tessel/model/element.hpp"

namespace zanth_tessel::loader {

class PDFPageLoader : public BaseLoader {
public:
    explicit PDFPageLoader(int dpi = 150) : dpi_(dpi) {}

    // `loaded_elements` (in page order, as the PDF loaders give them) are folded into the page
    // elements; option `original_source`. ValueError naming the file and page for a dpi that is
    // not positive or a page picture over the pixel bound.
    Value load(const std::string& source, const Value& loaded_elements = nullptr, const Kwargs& kwargs = {}) override;
    Value settings() const override { return Value{{"dpi", dpi_}}; }

    // Each page element followed by the components of its page; components that no page takes
    // in order follow the last page, in their input order.
    static std::vector<model::Element> combine_page_and_component_elements(std::vector<model::Element> page_elements,
                                                                           std::vector<model::Element> component_elements);
    // The items in order, each media id once; items without an id are all kept.
    static Value deduplicate_media(const Value& media_list);

private:
    int dpi_;
};

}  // namespace zanth_tessel::loader
