#pragma once
// PyMuPDFSpanLoader: one element per text span of each page's text dictionary (its own font,
// box and link), one per embedded picture, and a picture of the page for a page that gives
// nothing.
#include <string>
#include <vector>

#include "formats/pdf/text_dict.hpp"
#include "zanth_tessel/loader/base_loader.hpp"
#include "zanth_tessel/loader/pdf/pymupdf_utils.hpp"

namespace zanth_tessel::loader {

class PyMuPDFSpanLoader : public BaseLoader {
public:
    // `max_page_pixels` and `max_file_pixels`: the pixels the pictures of one page and of one
    // file may cost in all (formats::pdf::PixelBudget); ValueError unless positive.
    explicit PyMuPDFSpanLoader(bool fallback_to_image = true, int page_dpi = 150,
                               std::int64_t max_page_pixels = formats::pdf::PixelBudget::kDefaultPagePixels,
                               std::int64_t max_file_pixels = formats::pdf::PixelBudget::kDefaultFilePixels)
        : fallback_to_image_(fallback_to_image), page_dpi_(page_dpi), budget_(max_page_pixels, max_file_pixels) {}

    // Options as PyMuPDFLoader's. `loaded_elements` is not read.
    Value load(const std::string& source, const Value& loaded_elements = nullptr, const Kwargs& kwargs = {}) override;
    std::vector<model::Element> load_elements(const std::string& source, const Kwargs& kwargs = {}) override;
    Value settings() const override;

    std::vector<model::Element> extract_elements_from_page(pymupdf_utils::DictPage& page,
                                                           const model::ElementMetadata& element_metadata,
                                                           const Kwargs& kwargs = {}) const;
    // The elements of one text block's spans, in line and span order; takes the links they use
    // out of `links`. `page_number` is the page index from 0.
    static std::vector<model::Element> extract_text_elements_per_span(
        const formats::pdf::DictBlock& text_instance, int page_number, const model::ElementMetadata& element_metadata,
        std::int64_t page_layout_width, std::int64_t page_layout_height, std::vector<formats::pdf::PageLink>& links,
        const Kwargs& kwargs = {});

private:
    bool fallback_to_image_;
    int page_dpi_;
    formats::pdf::PixelBudget budget_;
};

}  // namespace zanth_tessel::loader
