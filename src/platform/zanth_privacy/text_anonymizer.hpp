#pragma once
// TextAnonymizer: replaces what a text analyser finds by placeholders "<TYPE>", then "<TYPE_2>",
// "<TYPE_3>" ... for further distinct values of that type; the same value keeps its placeholder.
// deanonymizer_mapping() gives {type: {placeholder: value}} in first-seen order, over every
// anonymize() call of this object. One anonymiser per text (it is not meant for sharing).
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/zanth_privacy/text_analyzer.hpp"
#include "support/value.hpp"

namespace zanth_privacy {

class TextAnonymizer {
public:
    explicit TextAnonymizer(std::shared_ptr<const BaseTextAnalyzer> text_analyzer);

    std::string anonymize(std::string_view text, const std::string& language,
                          const std::optional<std::vector<std::string>>& entities = std::nullopt);
    const zanth_tessel::Value& deanonymizer_mapping() const { return mapping_; }

private:
    std::string placeholder_for(const std::string& type, const std::string& value);

    std::shared_ptr<const BaseTextAnalyzer> analyzer_;
    zanth_tessel::Value mapping_ = zanth_tessel::Value::object();
};

// Puts the values of `mapping` ({placeholder: value}) back in place of their placeholders.
std::string deanonymize(std::string_view text, const zanth_tessel::Value& pii_mapping);

}  // namespace zanth_privacy
