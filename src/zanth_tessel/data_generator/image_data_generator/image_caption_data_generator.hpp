#pragma once
// ImageCaptionDataGenerator: captions every element whose structure is "image" through one
// image-to-caption converter, with the text and picture of its page as context (taken from the
// "page" elements of the same list), up to `element_processing_limit` at once (null or <= 0:
// 100). Options: image_format_func (an ImageFormatFunc object: caption text and element to the
// new text), element_processing_limit, use_image_text_as_context. The first failing image fails
// the call; the others are stopped and every worker has ended before it returns.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "platform/zanth_core/logger_manager.hpp"
#include "platform/zanth_multimodal/base_image_to_caption.hpp"
#include "zanth_tessel/data_generator/base_data_generator.hpp"
#include "zanth_tessel/model/element.hpp"

namespace zanth_tessel::data_generator {

using ImageFormatFunc = std::function<std::string(const std::string& caption_text, const model::Element& element)>;

class ImageCaptionDataGenerator : public BaseDataGenerator {
public:
    static constexpr int DEFAULT_ELEMENT_PROCESSING_LIMIT = 100;

    explicit ImageCaptionDataGenerator(std::shared_ptr<const zanth_multimodal::BaseImageToCaption> image_to_caption);

    Value generate(const Value& elements, const Kwargs& kwargs = {}) override;

    const std::shared_ptr<const zanth_multimodal::BaseImageToCaption>& image_to_caption() const { return image_to_caption_; }

    // Page number (as the page elements hold it, compared as Python compares values) to a value.
    using PageMapping = std::vector<std::pair<Value, Value>>;
    struct PageData {
        PageMapping page_text_mapping;
        PageMapping full_page_image_mapping;
    };
    // The hook with the per-call lock that keeps two of its calls apart.
    struct FormatHook {
        const ImageFormatFunc* func = nullptr;
        std::mutex* mutex = nullptr;
    };

    PageData _get_page_data(const std::vector<std::pair<std::size_t, model::Element>>& non_image_elements_with_idx) const;
    model::Element _process_image_element(model::Element element, const PageData& pages, FormatHook hook,
                                          bool use_image_text_as_context, std::stop_token stop = {}) const;
    Value _create_image_caption_metadata(const model::Element& element, const PageData& pages,
                                         bool use_image_text_as_context) const;
    model::Element _create_captioned_element(const zanth_multimodal::ImageToCaptionResult& result,
                                             model::Element& element, FormatHook hook) const;
    std::string _format_caption_text(const std::string& caption_text, const model::Element& element) const;

private:
    std::shared_ptr<const zanth_multimodal::BaseImageToCaption> image_to_caption_;
};

}  // namespace zanth_tessel::data_generator
