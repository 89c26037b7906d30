#pragma once
// PyMuPDFLoader: one element per text block of each page's text dictionary (its lines joined,
// links written as Markdown, the block's dominant font), one per embedded picture, and a picture
// of the page for a page that gives nothing.
#include <string>
#include <vector>

#include "formats/pdf/text_dict.hpp"
#include "zanth_tessel/loader/pdf/pymupdf_dict_loader.hpp"

namespace zanth_tessel::loader {

class PyMuPDFLoader : public PyMuPDFDictLoader {
public:
    // Options as PyMuPDFDictLoader's.
    explicit PyMuPDFLoader(bool fallback_to_image = true, int page_dpi = 150,
                           std::int64_t max_page_pixels = formats::pdf::PixelBudget::kDefaultPagePixels,
                           std::int64_t max_file_pixels = formats::pdf::PixelBudget::kDefaultFilePixels)
        : PyMuPDFDictLoader("PyMuPDF Loader", fallback_to_image, page_dpi, max_page_pixels, max_file_pixels) {}

    std::vector<model::Element> extract_elements_from_page(pymupdf_utils::DictPage& page,
                                                           const model::ElementMetadata& element_metadata,
                                                           const Kwargs& kwargs = {}) const override;
    // The element of one text block (none when its text is blank); takes the links its spans
    // use out of `links`.
    static std::optional<model::Element> extract_text_element(const formats::pdf::DictBlock& text_instance,
                                                              int page_idx,
                                                              const model::ElementMetadata& element_metadata,
                                                              std::int64_t page_layout_width,
                                                              std::int64_t page_layout_height,
                                                              std::vector<formats::pdf::PageLink>& links,
                                                              const Kwargs& kwargs = {});
};

}  // namespace zanth_tessel::loader
