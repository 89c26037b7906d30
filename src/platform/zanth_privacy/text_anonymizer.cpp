/*
 * Swaps the analyser's findings for placeholders and can put the values back. anonymize() copies
 * the text between findings and gets each placeholder from a mapping that grows over the object's
 * calls. That mapping is nested by type, while deanonymize() looks placeholders up in a flat
 * object, so it takes the inner objects' entries.
 */
#include "platform/zanth_privacy/text_anonymizer.hpp"

#include "support/errors.hpp"

namespace zanth_privacy {

using zanth_tessel::Value;

TextAnonymizer::TextAnonymizer(std::shared_ptr<const BaseTextAnalyzer> text_analyzer) : analyzer_(std::move(text_analyzer)) {
    if (!analyzer_) throw zanth_tessel::ValueError("TextAnonymizer needs a text analyzer");
}

std::string TextAnonymizer::placeholder_for(const std::string& type, const std::string& value) {
    Value& of_type = mapping_[type];
    if (of_type.is_null()) of_type = Value::object();
    for (const auto& [placeholder, held] : of_type.items())
        if (held.is_string() && held.get_ref<const std::string&>() == value) return placeholder;
    // The number is the count of values already held plus one: the first URL gives "<URL>", the
    // second "<URL_2>". Entries are not removed, so a number is not given twice.
    std::string placeholder = "<" + type + (of_type.empty() ? "" : "_" + std::to_string(of_type.size() + 1)) + ">";
    of_type[placeholder] = value;
    return placeholder;
}

std::string TextAnonymizer::anonymize(std::string_view text, const std::string& language,
                                      const std::optional<std::vector<std::string>>& entities) {
    auto findings = analyzer_->analyze(text, language, entities);
    std::string out;
    out.reserve(text.size());
    std::size_t cursor = 0;
    for (const auto& f : findings) {
        // Guards the substr calls against an analyser whose findings overlap or run past the text;
        // such a finding gets no placeholder.
        if (f.start < cursor || f.end > text.size()) continue;
        out.append(text.substr(cursor, f.start - cursor));
        out += placeholder_for(f.entity_type, std::string(text.substr(f.start, f.end - f.start)));
        cursor = f.end;
    }
    out.append(text.substr(cursor));
    return out;
}

std::string deanonymize(std::string_view text, const Value& pii_mapping) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        bool replaced = false;
        if (text[i] == '<') {
            std::size_t close = text.find('>', i);
            if (close != std::string_view::npos) {
                auto found = pii_mapping.find(std::string(text.substr(i, close - i + 1)));
                if (found != pii_mapping.end() && found->is_string()) {
                    out += found->get<std::string>();
                    i = close + 1;
                    replaced = true;
                }
            }
        }
        // Only one character is copied, so in "<<URL>" the second '<' still gets its own lookup.
        // Restored values are not scanned again.
        if (!replaced) out.push_back(text[i++]);
    }
    return out;
}

}  // namespace zanth_privacy
