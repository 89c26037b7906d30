#pragma once
// PyMuPDFDictLoader: what the page-dictionary loaders share: their options, their settings and
// the document walk (pymupdf_utils::load_dict_pages). A loader only says what one page gives.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "formats/pdf/pixel_budget.hpp"
#include "zanth_tessel/loader/base_loader.hpp"

namespace zanth_tessel::loader {

// A page as the reading helpers see it (pymupdf_utils.hpp, whose page reader includes MuPDF:
// only the loaders' sources include it).
namespace pymupdf_utils {
struct DictPage;
}  // namespace pymupdf_utils

class PyMuPDFDictLoader : public BaseLoader {
public:
    // Options: `original_source`, `hyperlink_as_markdown` (default true) and, as a typed object,
    // `sort_elements` (pymupdf_utils::SortElements). `loaded_elements` is not read.
    Value load(const std::string& source, const Value& loaded_elements = nullptr, const Kwargs& kwargs = {}) override;
    std::vector<model::Element> load_elements(const std::string& source, const Kwargs& kwargs = {}) override;
    Value settings() const override;

    // The elements of one page, in block order.
    virtual std::vector<model::Element> extract_elements_from_page(pymupdf_utils::DictPage& page,
                                                                   const model::ElementMetadata& element_metadata,
                                                                   const Kwargs& kwargs) const = 0;

protected:
    // `loader_name` names the loader in the error for a file that is not a PDF. `max_page_pixels` and
    // `max_file_pixels`: the pixels the pictures of one page and of one file may cost in all
    // (formats::pdf::PixelBudget); ValueError unless positive.
    PyMuPDFDictLoader(std::string loader_name, bool fallback_to_image, int page_dpi, std::int64_t max_page_pixels,
                      std::int64_t max_file_pixels)
        : loader_name_(std::move(loader_name)),
          fallback_to_image_(fallback_to_image),
          page_dpi_(page_dpi),
          budget_(max_page_pixels, max_file_pixels) {}

private:
    std::string loader_name_;
    bool fallback_to_image_;
    int page_dpi_;
    formats::pdf::PixelBudget budget_;
};

}  // namespace zanth_tessel::loader
