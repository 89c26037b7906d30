#pragma once
// PyMuPDFLoader: one element per text block of each page's text dictionary (its lines joined,
// links written as Markdown, the block's dominant font), one per embedded picture, and a picture
// of the page for a page that gives nothing.
#include <string>
#include <vector>

#include "formats/pdf/text_dict.hpp"
#include "zanth_tessel/loader/base_loader.hpp"
#include "zanth_tessel/loader/pdf/pymupdf_utils.hpp"

namespace zanth_tessel::loader {

class PyMuPDFLoader : public BaseLoader {
public:
    // `max_page_pixels` and `max_file_pixels`: the pixels the pictures of one page and of one
    // file may cost in all (formats::pdf::PixelBudget); ValueError unless positive.
    explicit PyMuPDFLoader(bool fallback_to_image = true, int page_dpi = 150,
                           std::int64_t max_page_pixels = formats::pdf::PixelBudget::kDefaultPagePixels,
                           std::int64_t max_file_pixels = formats::pdf::PixelBudget::kDefaultFilePixels)
        : fallback_to_image_(fallback_to_image), page_dpi_(page_dpi), budget_(max_page_pixels, max_file_pixels) {}

    // Options: `original_source`, `hyperlink_as_markdown` (default true) and, as a typed object,
    // `sort_elements` (pymupdf_utils::SortElements). `loaded_elements` is not read.
    Value load(const std::string& source, const Value& loaded_elements = nullptr, const Kwargs& kwargs = {}) override;
    std::vector<model::Element> load_elements(const std::string& source, const Kwargs& kwargs = {}) override;
    Value settings() const override;

    // The elements of one page, in block order.
    std::vector<model::Element> extract_elements_from_page(pymupdf_utils::DictPage& page,
                                                           const model::ElementMetadata& element_metadata,
                                                           const Kwargs& kwargs = {}) const;
    // The element of one text block (none when its text is blank); takes the links its spans
    // use out of `links`.
    static std::optional<model::Element> extract_text_element(const formats::pdf::DictBlock& text_instance,
                                                              int page_idx,
                                                              const model::ElementMetadata& element_metadata,
                                                              std::int64_t page_layout_width,
                                                              std::int64_t page_layout_height,
                                                              std::vector<formats::pdf::PageLink>& links,
                                                              const Kwargs& kwargs = {});

private:
    bool fallback_to_image_;
    int page_dpi_;
    formats::pdf::PixelBudget budget_;
};

}  // namespace zanth_tessel::loader
