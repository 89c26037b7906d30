/*
 * Renders both prompts from the shared const prompt builder and passes them to the invoker in a
 * single call.
 */
#include "platform/zanth_inference/lm_request_processor.hpp"

#include "support/errors.hpp"

namespace zanth_inference {

LMRequestProcessor::LMRequestProcessor(std::shared_ptr<const PromptBuilder> prompt_builder,
                                       std::shared_ptr<const LMInvoker> lm_invoker)
    : prompt_builder_(std::move(prompt_builder)), lm_invoker_(std::move(lm_invoker)) {
    // Tests the members, since the moves have emptied the parameters; process() and the accessors
    // dereference them unchecked.
    if (!prompt_builder_ || !lm_invoker_) throw zanth_tessel::ValueError("LMRequestProcessor needs a prompt builder and an invoker");
}

LMOutput LMRequestProcessor::process(const std::string& text, const std::optional<std::vector<Attachment>>& extra_contents,
                                     std::stop_token stop) const {
    PromptBuilder::Values values{{"text", text}};
    // Both choices below are const lvalues, so no attachment list is copied.
    static const std::vector<Attachment> none;
    return lm_invoker_->invoke(prompt_builder_->system_prompt(), prompt_builder_->user_prompt(values),
                               extra_contents ? *extra_contents : none, std::move(stop));
}

}  // namespace zanth_inference
