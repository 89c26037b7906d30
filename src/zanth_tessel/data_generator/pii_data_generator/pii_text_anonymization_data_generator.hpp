#pragma once
// PIITextAnonymizationDataGenerator: replaces personal data in every element's text by
// placeholders in the language detected for it (the default language when detection fails or
// finds one outside supported_languages) and records `entities` (the distinct values) and
// `pii_mapping` (placeholder to value) in its metadata. Those values stay in clear there, and so
// in any index the elements reach; no log line carries one. Elements run on at most
// element_processing_limit workers (<= 0: 100), never more than min(32, cores + 4).
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/zanth_core/logger_manager.hpp"
#include "platform/zanth_privacy/text_analyzer.hpp"
#include "zanth_tessel/data_generator/base_data_generator.hpp"
#include "zanth_tessel/model/element.hpp"

namespace zanth_tessel::data_generator {

// Text in, language code out; throws when it cannot tell.
using LanguageDetector = std::function<std::string(const std::string& text)>;

class PIITextAnonymizationDataGenerator : public BaseDataGenerator {
public:
    PIITextAnonymizationDataGenerator(std::shared_ptr<const zanth_privacy::BaseTextAnalyzer> text_analyzer = nullptr,
                                      std::optional<std::vector<std::string>> pii_entities = std::nullopt,
                                      std::string default_language = "id",
                                      std::optional<std::vector<std::string>> supported_languages = std::nullopt,
                                      long long element_processing_limit = 100, LanguageDetector detector = nullptr);

    Value generate(const Value& elements, const Kwargs& kwargs = {}) override;
    Value settings() const override;

    model::Element _anonymize_single_element(std::size_t index, model::Element element) const;
    std::string _detect_language(const std::string& text) const;

    long long element_processing_limit() const { return element_processing_limit_; }

private:
    zanth_tessel::logging::Logger& logger() const;

    std::shared_ptr<const zanth_privacy::BaseTextAnalyzer> text_analyzer_;
    std::optional<std::vector<std::string>> pii_entities_;
    std::string default_language_;
    std::vector<std::string> supported_languages_;
    long long element_processing_limit_;
    LanguageDetector detector_;
    mutable std::once_flag logger_once_;
    mutable std::shared_ptr<zanth_tessel::logging::Logger> logger_;
};

}  // namespace zanth_tessel::data_generator
