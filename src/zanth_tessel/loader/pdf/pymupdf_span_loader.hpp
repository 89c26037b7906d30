#pragma once
// PyMuPDFSpanLoader: one element per text span of each page's text dictionary (its own font,
// box and link), one per embedded picture, and a picture of the page for a page that gives
// nothing.
#include <string>
#include <vector>

#include "formats/pdf/text_dict.hpp"
#include "zanth_tessel/loader/pdf/pymupdf_dict_loader.hpp"

namespace zanth_tessel::loader {

class PyMuPDFSpanLoader : public PyMuPDFDictLoader {
public:
    // Options as PyMuPDFDictLoader's.
    explicit PyMuPDFSpanLoader(bool fallback_to_image = true, int page_dpi = 150,
                               std::int64_t max_page_pixels = formats::pdf::PixelBudget::kDefaultPagePixels,
                               std::int64_t max_file_pixels = formats::pdf::PixelBudget::kDefaultFilePixels)
        : PyMuPDFDictLoader("PyMuPDF Span Loader", fallback_to_image, page_dpi, max_page_pixels, max_file_pixels) {}

    std::vector<model::Element> extract_elements_from_page(pymupdf_utils::DictPage& page,
                                                           const model::ElementMetadata& element_metadata,
                                                           const Kwargs& kwargs = {}) const override;
    // The elements of one text block's spans, in line and span order; takes the links they use
    // out of `links`. `page_number` is the page index from 0.
    static std::vector<model::Element> extract_text_elements_per_span(
        const formats::pdf::DictBlock& text_instance, int page_number, const model::ElementMetadata& element_metadata,
        std::int64_t page_layout_width, std::int64_t page_layout_height, std::vector<formats::pdf::PageLink>& links,
        const Kwargs& kwargs = {});
};

}  // namespace zanth_tessel::loader
