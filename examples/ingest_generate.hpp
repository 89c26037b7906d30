/*
 * Turns a comma-separated list of generator names into a chain of calls over one element list. A
 * static table pairs each name with two callbacks, one that builds the generator and one that
 * builds the options of its call. The names are looked up in that table first, and then each
 * generator is built, run once and dropped, its result becoming the next one's input.
 */
#pragma once
// ingest's --generate step: data generators run in the order named on the element list the
// stages produced. The language-model generators use --model PROVIDER/NAME (its key from
// <PROVIDER>_API_KEY, its endpoint from <PROVIDER>_BASE_URL when set).
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/zanth_inference/lm_invoker.hpp"
#include "platform/zanth_inference/prompt_builder.hpp"
#include "platform/zanth_multimodal/lm_based_image_to_caption.hpp"
#include "platform/zanth_multimodal/preset_image_to_caption.hpp"
#include "support/errors.hpp"
#include "support/text.hpp"
#include "zanth_tessel/data_generator.hpp"
#include "zanth_tessel/data_generator/pii_data_generator.hpp"

namespace ingest {

inline constexpr const char* kDefaultModel = "google/gemini-2.5-flash";

struct GeneratorEntry {
    const char* name;
    const char* summary;
    // The generator and the options of its call, for the model and the file.
    std::function<std::shared_ptr<zanth_tessel::data_generator::BaseDataGenerator>(const std::string& model)> make;
    // Called right before each run. Both callbacks get the model, so an entry may use it while
    // building, pass it per call, or ignore it.
    std::function<zanth_tessel::Kwargs(const std::string& model, const std::string& file_id)> options;
};

// The table is built on the first call and lives until the program exits, so pointers to its
// entries stay valid after the lookup returns.
inline const std::vector<GeneratorEntry>& generator_table() {
    namespace dg = zanth_tessel::data_generator;
    using zanth_tessel::Kwargs;
    auto none = [](const std::string&, const std::string&) { return Kwargs{}; };
    static const std::vector<GeneratorEntry> table = {
        {"ChunkRelationMetadataDataGenerator", "chunk ids and neighbour links, one chunk per element",
         [](const std::string&) { return std::make_shared<dg::ChunkRelationMetadataDataGenerator>(); },
         [](const std::string&, const std::string& file_id) { return Kwargs{{"file_id", file_id}}; }},
        {"ImageCaptionDataGenerator", "captions of image elements by --model",
         [](const std::string& model) {
             namespace presets = zanth_multimodal::preset_image_to_caption;
             auto prompts = std::make_shared<zanth_inference::PromptBuilder>(std::string(presets::DEFAULT_SYSTEM_PROMPT),
                                                                             std::string(presets::DEFAULT_USER_PROMPT));
             // The invoker is built inside the callback, so a run that doesn't name this generator
             // never builds it.
             auto converter = zanth_multimodal::LMBasedImageToCaption::from_lm_components(
                 prompts, zanth_inference::build_lm_invoker(model));
             return std::make_shared<dg::ImageCaptionDataGenerator>(converter);
         },
         none},
        {"MultiModelImageCaptionDataGenerator", "captions of image elements, the model chosen per call",
         [](const std::string&) { return std::make_shared<dg::MultiModelImageCaptionDataGenerator>(); },
         [](const std::string& model, const std::string&) { return Kwargs{{"model_id", model}}; }},
        {"LLMTextRewriteDataGenerator", "element texts cleaned by --model",
         [](const std::string& model) {
             dg::LLMTextRewriteOptions options;
             options.default_model_id = model;
             return std::make_shared<dg::LLMTextRewriteDataGenerator>(options);
         },
         none},
        {"PIITextAnonymizationDataGenerator", "personal data replaced by placeholders, the values kept in metadata",
         [](const std::string&) { return std::make_shared<dg::PIITextAnonymizationDataGenerator>(); }, none},
    };
    return table;
}

// The named entries, in the order given; ValueError for an unknown name.
inline std::vector<const GeneratorEntry*> named_generators(const std::string& names) {
    // Table pointers in the order given; a name listed twice is kept twice and runs twice.
    std::vector<const GeneratorEntry*> chosen;
    for (const auto& raw : zanth_tessel::text::split(names, ",")) {
        // Spaces around commas are dropped, so "A, B" looks up "A" and "B". A piece left empty
        // matches no entry and is rejected as unknown.
        const std::string name = zanth_tessel::text::strip(raw);
        const GeneratorEntry* found = nullptr;
        for (const auto& entry : generator_table())
            if (name == entry.name) found = &entry;
        if (!found) throw zanth_tessel::ValueError("unknown generator '" + name + "'; ingest --help lists them");
        chosen.push_back(found);
    }
    return chosen;
}

inline zanth_tessel::Value run_generators(zanth_tessel::Value elements, const std::string& names, const std::string& model,
                                          const std::string& file_id) {
    // The whole list is resolved before the first pass of the loop, so an unknown name in last
    // place throws before any generator has run. Order matters: with
    // "PIITextAnonymizationDataGenerator,LLMTextRewriteDataGenerator" the rewriter receives the
    // anonymizer's output, and reversed it receives the elements as they came in.
    for (const GeneratorEntry* entry : named_generators(names))
        elements = entry->make(model)->generate(elements, entry->options(model, file_id));
    return elements;
}

}  // namespace ingest
