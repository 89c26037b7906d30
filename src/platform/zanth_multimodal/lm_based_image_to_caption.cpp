/*
 * Turns one image and a request mapping into caption text with a single language model call. The
 * convert method checks its input, fills the prompt values and the result's metadata in the same
 * loop, gathers the pictures as attachments and hands everything to the invoker. Both
 * collaborators are tested for null at construction, so convert uses them without a further test.
 */
#include "platform/zanth_multimodal/lm_based_image_to_caption.hpp"

#include "platform/zanth_multimodal/caption_constants.hpp"
#include "support/errors.hpp"
#include "support/json.hpp"

namespace zanth_multimodal {

using zanth_inference::Attachment;
using zanth_tessel::Value;

namespace {

Attachment picture(const std::string& source) {
    // The prefix test is case-sensitive; a source that does not start with one of these two
    // lower-case schemes is read as Base64.
    if (source.rfind("http://", 0) == 0 || source.rfind("https://", 0) == 0) return Attachment::from_url(source);
    return Attachment::from_base64(source);
}

// A request value as prompt text: text as it stands, anything else in its JSON form.
std::string prompt_text(const Value& value) {
    if (value.is_string()) return value.get<std::string>();
    zanth_tessel::json::DumpOptions options;
    options.ensure_ascii = false;
    return zanth_tessel::json::dumps(value, options);
}

}  // namespace

LMBasedImageToCaption::LMBasedImageToCaption(std::shared_ptr<const zanth_inference::PromptBuilder> prompt_builder,
                                             std::shared_ptr<const zanth_inference::LMInvoker> lm_invoker)
    : prompt_builder_(std::move(prompt_builder)), lm_invoker_(std::move(lm_invoker)) {
    if (!prompt_builder_ || !lm_invoker_) throw zanth_tessel::ValueError("LMBasedImageToCaption needs a prompt builder and an invoker");
}

std::shared_ptr<LMBasedImageToCaption> LMBasedImageToCaption::from_lm_components(
    std::shared_ptr<const zanth_inference::PromptBuilder> prompt_builder,
    std::shared_ptr<const zanth_inference::LMInvoker> lm_invoker) {
    return std::make_shared<LMBasedImageToCaption>(std::move(prompt_builder), std::move(lm_invoker));
}

ImageToCaptionResult LMBasedImageToCaption::convert(const std::string& image_source, const Value& request,
                                                    std::stop_token stop) const {
    if (image_source.empty()) throw zanth_tessel::ValueError("Image source is required");
    if (!request.is_object()) throw zanth_tessel::TypeError("a caption request must be a mapping");
    const std::string_view names[] = {CaptionConstants::IMAGE_ONE_LINER, CaptionConstants::IMAGE_DESCRIPTION,
                                      CaptionConstants::DOMAIN_KNOWLEDGE, CaptionConstants::NUMBER_OF_CAPTIONS};
    zanth_inference::PromptBuilder::Values values;
    ImageToCaptionResult out;
    for (std::string_view name : names) {
        std::string key(name);
        Value value = request.contains(key) ? request[key] : Value();
        // An absent key and an explicit null are treated alike, so each placeholder of the prompt
        // gets some text.
        if (value.is_null()) {
            value = name == CaptionConstants::NUMBER_OF_CAPTIONS ? Value(CaptionConstants::DEFAULT_NUMBER_OF_CAPTIONS)
                                                                 : Value(ImageToTextConstants::NOT_GIVEN);
        }
        // The prompt gets the text form while the metadata keeps the value's own type: a count of
        // 3 is "3" in the prompt and the number 3 in the metadata.
        values[key] = prompt_text(value);
        out.metadata[key] = value;
    }
    std::vector<Attachment> attachments{picture(image_source)};
    auto context = request.find(std::string(CaptionConstants::ATTACHMENTS_CONTEXT));
    // Context is optional: a value that is not a list is ignored, and items that are not strings
    // or are empty are skipped.
    if (context != request.end() && context->is_array())
        for (const auto& page : *context)
            if (page.is_string() && !page.get<std::string>().empty()) attachments.push_back(picture(page.get<std::string>()));

    auto answer = lm_invoker_->invoke(prompt_builder_->system_prompt(values), prompt_builder_->user_prompt(values),
                                      attachments, std::move(stop));
    // A reply without text leaves the result at its default and still returns the metadata.
    if (answer.text) {
        // Line ends are cut at the tail alone, so "A\nB\n\n" becomes "A\nB" and the breaks between
        // captions stay.
        std::string text = *answer.text;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        out.result = std::move(text);
    }
    return out;
}

}  // namespace zanth_multimodal
