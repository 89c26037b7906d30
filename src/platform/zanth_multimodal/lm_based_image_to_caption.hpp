#pragma once
// LMBasedImageToCaption: captions through a language model. The prompt builder's templates are
// filled with the four request values ({image_one_liner}, {image_description},
// {domain_knowledge}, {number_of_captions}); the image and then the page pictures of
// ATTACHMENTS_CONTEXT go along as attachments. The result's metadata holds those four values.
#include <memory>

#include "platform/zanth_inference/lm_invoker.hpp"
#include "platform/zanth_inference/prompt_builder.hpp"
#include "platform/zanth_multimodal/base_image_to_caption.hpp"

namespace zanth_multimodal {

class LMBasedImageToCaption : public BaseImageToCaption {
public:
    LMBasedImageToCaption(std::shared_ptr<const zanth_inference::PromptBuilder> prompt_builder,
                          std::shared_ptr<const zanth_inference::LMInvoker> lm_invoker);

    static std::shared_ptr<LMBasedImageToCaption> from_lm_components(
        std::shared_ptr<const zanth_inference::PromptBuilder> prompt_builder,
        std::shared_ptr<const zanth_inference::LMInvoker> lm_invoker);

    // ValueError for an empty image source or a picture that is neither Base64 nor http(s).
    ImageToCaptionResult convert(const std::string& image_source, const zanth_tessel::Value& request,
                                 std::stop_token stop = {}) const override;

private:
    std::shared_ptr<const zanth_inference::PromptBuilder> prompt_builder_;
    std::shared_ptr<const zanth_inference::LMInvoker> lm_invoker_;
};

}  // namespace zanth_multimodal
