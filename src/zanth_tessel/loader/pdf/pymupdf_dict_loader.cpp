/*
 * Gives the page-dictionary loaders their common walk: load() converts what load_elements()
 * returns into dictionaries, and load_elements() passes the stored options to the shared page
 * reader with a callback into the subclass's page extraction.
 */
#include "zanth_tessel/loader/pdf/pymupdf_dict_loader.hpp"

#include "zanth_tessel/loader/pdf/pymupdf_utils.hpp"

namespace zanth_tessel::loader {

using model::Element;
using model::ElementMetadata;

Value PyMuPDFDictLoader::settings() const {
    return Value{{"fallback_to_image", fallback_to_image_},
                 {"page_dpi", page_dpi_},
                 {"max_page_pixels", budget_.page_pixels()},
                 {"max_file_pixels", budget_.file_pixels()}};
}

Value PyMuPDFDictLoader::load(const std::string& source, const Value&, const Kwargs& kwargs) {
    return Element::to_list_dict(load_elements(source, kwargs));
}

std::vector<Element> PyMuPDFDictLoader::load_elements(const std::string& source, const Kwargs& kwargs) {
    // The callback holds `kwargs` by reference, so it must not be kept beyond this call.
    return pymupdf_utils::load_dict_pages(
        source, kwargs, fallback_to_image_, page_dpi_, budget_, loader_name_, class_name(),
        [&](pymupdf_utils::DictPage& page, const ElementMetadata& base) {
            return extract_elements_from_page(page, base, kwargs);
        });
}

}  // namespace zanth_tessel::loader
