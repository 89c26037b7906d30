#pragma once
// LMRequestProcessor: a prompt builder and an invoker joined. process() fills the user
// template's {text} with the text, sends both prompts and the attachments, and returns the
// answer. It holds no per-call state: any number of threads may call it at once.
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/zanth_inference/lm_invoker.hpp"
#include "platform/zanth_inference/prompt_builder.hpp"

namespace zanth_inference {

class LMRequestProcessor {
public:
    LMRequestProcessor(std::shared_ptr<const PromptBuilder> prompt_builder, std::shared_ptr<const LMInvoker> lm_invoker);

    LMOutput process(const std::string& text, const std::optional<std::vector<Attachment>>& extra_contents = std::nullopt,
                     std::stop_token stop = {}) const;

    const PromptBuilder& prompt_builder() const { return *prompt_builder_; }
    const LMInvoker& lm_invoker() const { return *lm_invoker_; }

private:
    std::shared_ptr<const PromptBuilder> prompt_builder_;
    std::shared_ptr<const LMInvoker> lm_invoker_;
};

}  // namespace zanth_inference
