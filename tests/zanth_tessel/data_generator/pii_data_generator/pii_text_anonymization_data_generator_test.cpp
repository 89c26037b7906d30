/*
 * Replaces personal data in element texts with type placeholders and checks the mapping that
 * restores them, the language detection and the failure rules. An element passes first through the
 * language detector, which calls enter one at a time, and then through the analyser. The two
 * stages fail differently: a detector error is logged and the element is still processed, while an
 * analyser error ends the whole call. Log captures check that failures are reported and that the
 * first text's address stays out of the messages.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/zanth_core/logger_manager.hpp"
#include "platform/zanth_privacy/text_anonymizer.hpp"
#include "support/errors.hpp"
#include "zanth_tessel/data_generator/pii_data_generator.hpp"

using namespace zanth_tessel;
using namespace zanth_tessel::data_generator;
using zanth_core::LogLevel;

namespace {

Value element(const std::string& text) {
    return {{"text", text},
            {"structure", "paragraph"},
            {"metadata", {{"source", "a.txt"}, {"source_type", "txt"}, {"loaded_datetime", "2024-01-01 00:00:00"}}}};
}

TEST(PIIAnonymization, AnonymisesEveryElementInTheDetectedLanguage) {
    zanth_core::LogCapture logs;
    PIITextAnonymizationDataGenerator generator;
    Value in = Value::array(
        {element("Please write to jane.doe@example.com or call (425) 882-8080. Her SSN is 536-90-4399 and she lives nearby."),
         element("Silakan hubungi kantor kami. NIK 3174094512900001 dan email budi@example.co.id untuk informasi lebih lanjut."),
         element("12345")});
    // An unknown top-level key, dropped from the result: the output element has three keys again.
    in[0]["other"] = 1;
    Value out = generator.generate(in);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].size(), 3u);
    EXPECT_EQ(out[0]["text"], "Please write to <EMAIL_ADDRESS> or call <PHONE_NUMBER>. Her SSN is <US_SSN> and she lives nearby.");
    EXPECT_EQ(out[1]["text"], "Silakan hubungi kantor kami. NIK <ID_NIK> dan email <EMAIL_ADDRESS> untuk informasi lebih lanjut.");
    EXPECT_EQ(out[1]["metadata"]["pii_mapping"]["<ID_NIK>"], "3174094512900001");
    // Digits alone give the detector nothing to work with, but the element is still returned, with
    // an empty list and an empty mapping.
    EXPECT_EQ(out[2]["metadata"]["entities"], Value::array());
    EXPECT_EQ(out[2]["metadata"]["pii_mapping"], Value::object());
    // Putting the mapped values back must give the exact input, so the mapping has to cover each
    // placeholder in the text.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(zanth_privacy::deanonymize(out[i]["text"].get<std::string>(), out[i]["metadata"]["pii_mapping"]), in[i]["text"]);
    EXPECT_TRUE(logs.contains(LogLevel::warning, "Failed to detect language with error: No features in text."));
    EXPECT_TRUE(logs.contains(LogLevel::info, "Starting PII text anonymization data generator: 3 element(s), concurrency=100."));
    for (const auto& record : logs.records()) EXPECT_EQ(record.message.find("jane.doe"), std::string::npos) << record.message;
}

TEST(PIIAnonymization, SwitchLanguagesBoundAndFailures) {
    zanth_core::LogCapture logs;
    // The first detector call stays inside until a second call joins it, or 2 s pass: without the
    // process-wide lock another worker joins at once and the peak is 2; with it nobody can.
    std::atomic<int> inside{0}, peak{0};
    std::atomic<bool> first{true};
    // Captures the counters by reference and is declared before the generators that use it, so it
    // outlives them.
    auto detector = [&](const std::string& text) -> std::string {
        int now = ++inside;
        for (int seen = peak.load(); now > seen && !peak.compare_exchange_weak(seen, now);) {}
        // The exchange lets exactly one caller take this branch; later calls return at once and do
        // not slow the test.
        if (first.exchange(false)) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (peak.load() < 2 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Left before the throw below, so a failing detection does not stay counted as inside.
        --inside;
        if (text == "boom") throw RuntimeError("detector broke");
        return "de";
    };
    // The limit of -5 is not usable and becomes the default of 100, checked on the next line.
    PIITextAnonymizationDataGenerator generator(nullptr, std::vector<std::string>{"EMAIL_ADDRESS"}, "en", std::nullopt, -5,
                                                detector);
    EXPECT_EQ(generator.element_processing_limit(), 100);
    // Has no text, so it raises as soon as it is read. Getting it back unchanged shows that the
    // switched-off generator never looks at the elements.
    Value invalid = Value::array({{{"no", "text"}}});
    for (Value off : {Value(false), Value(nullptr), Value(0), Value("")})
        EXPECT_EQ(generator.generate(invalid, Kwargs{{"pii_enabled", off}}), invalid);
    EXPECT_THROW(generator.generate(invalid), KeyError);
    Value in = Value::array();
    for (int i = 0; i < 40; ++i) in.push_back(element("mail x" + std::to_string(i) + "@example.com, ssn 536-90-4399"));
    in.push_back(element("boom"));
    Value out = generator.generate(in);
    EXPECT_EQ(out[7]["text"], "mail <EMAIL_ADDRESS>, ssn 536-90-4399");  // entities restrict the types
    EXPECT_EQ(peak.load(), 1);  // detector calls never overlap
    // The detector answers de for these texts, which is not supported, and yet the addresses were
    // replaced: an unsupported language does not leave a text unprocessed.
    EXPECT_TRUE(logs.contains(LogLevel::debug, "Detected language de is not supported."));
    EXPECT_TRUE(logs.contains(LogLevel::warning, "Failed to detect language with error: detector broke"));
    EXPECT_EQ(generator.generate(Value::array()), Value::array());

    // An analyser failure fails the whole call.
    struct Failing : zanth_privacy::BaseTextAnalyzer {
        std::vector<zanth_privacy::RecognizerResult> analyze(std::string_view text, const std::string&,
                                                             const std::optional<std::vector<std::string>>&) const override {
            if (text == "bad") throw ValueError("analyser failed");
            return {};
        }
    };
    // With a limit of 1 the elements are handled one at a time, and the error from the second one
    // still reaches the caller.
    PIITextAnonymizationDataGenerator failing(std::make_shared<Failing>(), std::nullopt, "id", std::nullopt, 1, detector);
    EXPECT_THROW(failing.generate(Value::array({element("ok"), element("bad"), element("ok")})), ValueError);
    // The count of 3 singles out the failed call, since the earlier lists held 1, 41 or no
    // elements.
    EXPECT_FALSE(logs.contains(LogLevel::info, "Completed PII text anonymization data generator: 3"));
}

}  // namespace
