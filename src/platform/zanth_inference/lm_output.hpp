#pragma once
// LMOutput: a language model's answer. `text` is null when the model gave no content.
#include <optional>
#include <string>

namespace zanth_inference {

struct LMOutput {
    std::optional<std::string> text;
    std::string finish_reason;  // as the provider gave it; "" when absent
};

}  // namespace zanth_inference
