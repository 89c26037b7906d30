/*
 * Swaps personal data in element texts for placeholders and keeps the way back in each element's
 * metadata. generate turns the input list into elements and spreads them over a bounded set of
 * workers. Each worker detects its element's language, anonymizes the text in that language and
 * writes the outcome into its own copy. Workers share the analyzer and the settings, and their
 * detector calls queue on one process-wide lock.
 */
#include "zanth_tessel/data_generator/pii_data_generator/pii_text_anonymization_data_generator.hpp"

#include <algorithm>
#include <thread>

#include "formats/lang/language_detector.hpp"
#include "platform/zanth_privacy/text_anonymizer.hpp"
#include "support/errors.hpp"
#include "support/value_ops.hpp"
#include "zanth_tessel/utils/async_utils.hpp"

namespace zanth_tessel::data_generator {

using model::Element;

namespace {
// Every detector call of the process runs under this lock.
std::mutex& langdetect_lock() {
    // A function-local static is initialised once even when several threads arrive together, and
    // every instance of the class gets the same mutex.
    static std::mutex lock;
    return lock;
}

// The default thread pool's size: min(32, cores + 4).
std::size_t pool_size() { return std::min<std::size_t>(32, std::max(1u, std::thread::hardware_concurrency()) + 4); }
}  // namespace

// A null analyzer or detector is replaced here, so the other methods call both without a check. A
// missing language list becomes en and id, but an empty list given by the caller stays empty and
// sends every text to the default language.
PIITextAnonymizationDataGenerator::PIITextAnonymizationDataGenerator(
    std::shared_ptr<const zanth_privacy::BaseTextAnalyzer> text_analyzer, std::optional<std::vector<std::string>> pii_entities,
    std::string default_language, std::optional<std::vector<std::string>> supported_languages, long long element_processing_limit,
    LanguageDetector detector)
    : text_analyzer_(text_analyzer ? std::move(text_analyzer) : std::make_shared<zanth_privacy::TextAnalyzer>()),
      pii_entities_(std::move(pii_entities)),
      default_language_(std::move(default_language)),
      supported_languages_(supported_languages ? std::move(*supported_languages) : std::vector<std::string>{"en", "id"}),
      element_processing_limit_(element_processing_limit > 0 ? element_processing_limit : 100),
      detector_(detector ? std::move(detector) : LanguageDetector([](const std::string& text) { return lang::detect(text); })) {}

// Workers may log at the same moment from const methods; call_once lets one of them create the
// logger while the others wait.
zanth_tessel::logging::Logger& PIITextAnonymizationDataGenerator::logger() const {
    std::call_once(logger_once_, [this] { logger_ = zanth_core::LoggerManager().get_logger(class_name()); });
    return *logger_;
}

Value PIITextAnonymizationDataGenerator::settings() const {
    return {{"pii_entities", pii_entities_ ? Value(*pii_entities_) : Value()},
            {"default_language", default_language_},
            {"supported_languages", supported_languages_},
            {"element_processing_limit", element_processing_limit_}};
}

// The guard lives inside the try block, so the lock is already released when a handler logs or the
// result is checked.
std::string PIITextAnonymizationDataGenerator::_detect_language(const std::string& text) const {
    std::string detected;
    try {
        std::lock_guard lock(langdetect_lock());
        detected = detector_(text);
    } catch (const CancelledError&) {
        // Caught ahead of the general handler, so that a cancellation is passed on and not taken
        // for a failed detection.
        throw;
    } catch (const std::exception& error) {
        logger().warning("Failed to detect language with error: " + std::string(error.what()));
        return default_language_;
    }
    // With en and id supported and id as default, a detected "en" is kept while "fr" yields "id".
    // The default itself is not checked against the list.
    if (std::find(supported_languages_.begin(), supported_languages_.end(), detected) == supported_languages_.end()) {
        logger().debug("Detected language " + detected + " is not supported.");
        return default_language_;
    }
    return detected;
}

Element PIITextAnonymizationDataGenerator::_anonymize_single_element(std::size_t index, Element element) const {
    std::string language = _detect_language(element.text);
    logger().debug("[element=" + std::to_string(index) + "] Detected language: " + language + ".");
    // The mapping is read back from this object after the call, so each element gets an anonymizer
    // of its own; sharing one between workers would mix their results.
    zanth_privacy::TextAnonymizer anonymizer(text_analyzer_);
    std::string anonymized = anonymizer.anonymize(element.text, language, pii_entities_);
    Value pii_mapping = Value::object();
    Value values = Value::array();
    // The mapping is nested, category to placeholder to value, and is flattened here. Two
    // placeholders for the same value give two pii_mapping entries but one entry in values, which
    // keeps first-seen order.
    for (const auto& [category, mapping] : anonymizer.deanonymizer_mapping().items()) {
        for (const auto& [placeholder, value] : mapping.items()) {
            pii_mapping[placeholder] = value;
            if (std::find(values.begin(), values.end(), value) == values.end()) values.push_back(value);
        }
    }
    element.text = std::move(anonymized);
    // Taken before values is moved into the metadata, because the log line below still needs the
    // count.
    std::size_t count = values.size();
    element.metadata.set("entities", std::move(values));
    element.metadata.set("pii_mapping", std::move(pii_mapping));
    logger().debug("[element=" + std::to_string(index) + "] Completed: " + std::to_string(count) + " unique PII value(s) found.");
    return element;
}

Value PIITextAnonymizationDataGenerator::generate(const Value& elements, const Kwargs& kwargs) {
    if (!py::truthy(kwargs.get("pii_enabled", true))) {
        logger().info("PII text anonymization data generator is disabled.");
        return elements;
    }
    std::size_t n = elements.is_array() ? elements.size() : 0;
    logger().info("Starting PII text anonymization data generator: " + std::to_string(n) +
                  " element(s), concurrency=" + std::to_string(element_processing_limit_) + ".");
    std::vector<Element> records = Element::from_list_dict(elements);
    // The smaller bound wins: a limit of 100 on 8 cores gives min(100, 12) = 12 workers, a limit
    // of 4 gives 4.
    std::size_t workers = std::min<std::size_t>(static_cast<std::size_t>(element_processing_limit_), pool_size());
    // Each task moves its record out, so an index must run only once. Anonymizer errors are not
    // caught here, unlike detection errors, so no element is returned with its original text in
    // place of a failure.
    std::vector<Element> done = utils::bounded_gather(records.size(), workers, [&](std::size_t i, std::stop_token) {
        return _anonymize_single_element(i, std::move(records[i]));
    });
    Value out = Element::to_list_dict(done);
    logger().info("Completed PII text anonymization data generator: " + std::to_string(n) + " element(s).");
    return out;
}

}  // namespace zanth_tessel::data_generator
