/*
 * Expands templates in one left-to-right scan that writes to a separate string.
 */
#include "platform/zanth_inference/prompt_builder.hpp"

namespace zanth_inference {

PromptBuilder::PromptBuilder(std::string system_template, std::string user_template)
    : system_template_(std::move(system_template)), user_template_(std::move(user_template)) {}

std::string PromptBuilder::fill(const std::string& templ, const Values& values) {
    std::string out;
    out.reserve(templ.size());
    for (std::size_t i = 0; i < templ.size();) {
        char c = templ[i];
        // Tested before placeholders, so "{{text}}" yields the literal "{text}" even when text has
        // a value.
        if ((c == '{' || c == '}') && i + 1 < templ.size() && templ[i + 1] == c) {
            out.push_back(c);
            i += 2;
            continue;
        }
        if (c == '{') {
            // Stops at the nearest brace of either kind: in "{a{text}" the first "{" is copied as
            // it stands and {text} is still filled.
            std::size_t close = templ.find_first_of("{}", i + 1);
            if (close != std::string::npos && templ[close] == '}') {
                auto found = values.find(std::string_view(templ).substr(i + 1, close - i - 1));
                if (found != values.end()) {
                    out += found->second;
                    i = close + 1;
                    continue;
                }
            }
        }
        out.push_back(c);
        ++i;
    }
    return out;
}

}  // namespace zanth_inference
