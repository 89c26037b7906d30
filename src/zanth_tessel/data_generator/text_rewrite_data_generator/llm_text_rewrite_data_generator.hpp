/*
 * Declares the rewrite generator together with its default prompts and its options. The constants
 * fill LLMTextRewriteOptions, the constructor checks and keeps that struct, and generate lets call
 * arguments override its defaults one by one. The underscore methods are the stages of generate:
 * derive a key, make sure a processor exists for it, then rewrite the elements through that
 * processor. The key must be derived and the processor initialised before processor(key) can
 * return one.
 */
#pragma once
// LLMTextRewriteDataGenerator: a language model cleans the text of chosen elements (noise and OCR
// artefacts removed, reading order, headings and tables restored), optionally with the element's
// images as context, up to max_concurrent_requests at once. A failed or empty answer keeps the
// element's text with a warning (stating the status and the provider's message, never the text
// or a key). One request processor per configuration, built on first use and kept.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/zanth_core/logger_manager.hpp"
#include "platform/zanth_inference/attachment.hpp"
#include "platform/zanth_inference/lm_request_processor.hpp"
#include "zanth_tessel/data_generator/base_data_generator.hpp"
#include "zanth_tessel/data_generator/configuration_cache.hpp"
#include "zanth_tessel/model/element.hpp"

namespace zanth_tessel::data_generator {

namespace llm_text_rewrite_data_generator {
// Used when neither the options nor the call name a model. A key for it must be stored under this
// same id to be found in model_api_keys.
inline constexpr const char* DEFAULT_MODEL_ID = "google/gemini-2.5-flash";
// Ranks the text above the image, so an attached picture may guide layout but not add content. The
// demand to output only the cleaned text matters to the code: the answer becomes the element's
// text as it is, and any explanation would end up in the document.
inline constexpr const char* DEFAULT_SYSTEM_PROMPT =
    "\n"
    "<ROLE>\n"
    "You are a precise document text cleaning and layout normalization assistant.\n"
    "</ROLE>\n"
    "\n"
    "<INPUT>\n"
    "1. Extracted text content from a document element.\n"
    "   - The text may contain noise, OCR artifacts, or layout issues.\n"
    "   - The text may be partial and does NOT necessarily represent the full document.\n"
    "\n"
    "2. Optional reference image.\n"
    "   - The image is provided only as additional context for layout or structure.\n"
    "   - The image may be incomplete, low quality, or not perfectly aligned with the text.\n"
    "</INPUT>\n"
    "\n"
    "<SOURCE_OF_TRUTH_RULE>\n"
    "- The provided text is the primary source of content.\n"
    "- NEVER invent or infer missing information from the image.\n"
    "- If the image conflicts with the text, prioritize the text.\n"
    "</SOURCE_OF_TRUTH_RULE>\n"
    "\n"
    "<LAYOUT_RULES>\n"
    "- You may use the image to help determine:\n"
    "  - Section boundaries\n"
    "  - Heading vs paragraph\n"
    "  - Reading order\n"
    "  - Table locations\n"
    "- Do NOT change wording unless fixing obvious OCR noise.\n"
    "- Do NOT delete important content.\n"
    "</LAYOUT_RULES>\n"
    "\n"
    "<TABLE_RULES>\n"
    "1. Table Format\n"
    "   - Use ONLY Markdown pipe tables (`|`).\n"
    "   - One visual table = one Markdown table.\n"
    "   - Do NOT create a table unless table structure is evident in the text.\n"
    "\n"
    "2. Completeness\n"
    "   - All rows and columns present in the text MUST appear.\n"
    "   - Missing or partial tables are forbidden.\n"
    "</TABLE_RULES>\n"
    "\n"
    "<CLEANING_PROTOCOL>\n"
    "1. Alignment Fix\n"
    "   - Reorder lines to improve readability if needed.\n"
    "\n"
    "2. De-noising\n"
    "   - Remove stray symbols outside tables.\n"
    "   - Remove repeated headers/footers if clearly redundant.\n"
    "\n"
    "3. Structural Preservation\n"
    "   - Tables remain tables.\n"
    "   - Paragraphs remain paragraphs.\n"
    "</CLEANING_PROTOCOL>\n"
    "\n"
    "<OUTPUT_RULES>\n"
    "- Output only the cleaned text.\n"
    "- Do NOT include explanations or analysis.\n"
    "</OUTPUT_RULES>\n"
;
// The tags set the element's text apart from the instructions; {text} marks its place.
inline constexpr const char* DEFAULT_USER_PROMPT = "<ELEMENT_TEXT>\n{text}\n</ELEMENT_TEXT>";
inline constexpr int DEFAULT_MAX_CONCURRENT_REQUESTS = 25;
}  // namespace llm_text_rewrite_data_generator

// Plain data without checks of its own; the generator's constructor validates it. Fields starting
// with default_ and the concurrency bound can be overridden per call, but model_api_keys is fixed
// at construction.
struct LLMTextRewriteOptions {
    std::map<std::string, std::string> model_api_keys;  // model id to API key
    std::string default_model_id = llm_text_rewrite_data_generator::DEFAULT_MODEL_ID;
    std::string default_system_prompt = llm_text_rewrite_data_generator::DEFAULT_SYSTEM_PROMPT;
    std::string default_user_prompt = llm_text_rewrite_data_generator::DEFAULT_USER_PROMPT;
    bool default_text_rewrite_enabled = true;
    // An empty list differs from null: it matches no element, so nothing is rewritten.
    Value default_structures_to_rewrite = nullptr;  // null: every structure; else a list of names
    // This and the retry settings are part of the processor key, so a call that changes either one
    // gets a processor of its own.
    Value default_hyperparameters = Value::object();
    Value default_retry_config = Value::object();
    // Has no effect on elements without images; they are sent as text alone.
    bool default_include_media_images_as_context = true;
    // Limits the requests of one generate call; the value is handed over anew with each call.
    long long max_concurrent_requests = llm_text_rewrite_data_generator::DEFAULT_MAX_CONCURRENT_REQUESTS;
};

// Keeps checked options and a cache of processors. The once_flag member makes objects neither
// copyable nor movable, so they have to be shared by reference or pointer.
class LLMTextRewriteDataGenerator : public BaseDataGenerator {
public:
    // ValueError for max_concurrent_requests below 1; TypeError for a default_structures_to_rewrite
    // that is neither null nor a list, or mappings that are not mappings.
    explicit LLMTextRewriteDataGenerator(LLMTextRewriteOptions options = {});

    // Not const, because a call with a new configuration adds a processor to the cache.
    Value generate(const Value& elements, const Kwargs& kwargs = {}) override;
    Value settings() const override;

    std::string _create_processor_key(const Value& model_id, const Value& system_prompt, const Value& user_prompt,
                                      const Value& retry_config, const Value& default_hyperparameters) const;
    // Does nothing when the key is already present, even if the other arguments differ from those
    // it was built with.
    void _ensure_lm_request_processor_initialized(const std::string& processor_key, const Value& model_id,
                                                  const Value& system_prompt, const Value& user_prompt,
                                                  const Value& retry_config, const Value& default_hyperparameters);
    // Null until the key has been initialised, so check the result before using it.
    std::shared_ptr<const zanth_inference::LMRequestProcessor> processor(const std::string& key) const;
    std::size_t cache_size() const;

    // Does not check max_concurrent_requests; a direct caller must pass at least 1.
    std::vector<model::Element> _rewrite_all_elements(std::vector<model::Element> elements,
                                                      const zanth_inference::LMRequestProcessor& processor,
                                                      bool include_media_images_as_context,
                                                      long long max_concurrent_requests) const;
    // The default stop token has no stop source behind it, so a direct call without one can't be
    // stopped through it.
    model::Element _rewrite_element(model::Element element, const zanth_inference::LMRequestProcessor& processor,
                                    bool include_media_images_as_context, std::stop_token stop = {}) const;
    // Throws TypeError or KeyError for malformed media entries, and gives nullopt when there is no
    // image to send.
    std::optional<std::vector<zanth_inference::Attachment>> _build_media_image_context(const model::Element& element) const;

    // The reference is valid only as long as the generator lives. It exposes the API keys too,
    // unlike settings(), so don't print it whole.
    const LLMTextRewriteOptions& options() const { return options_; }

private:
    zanth_tessel::logging::Logger& logger() const;

    LLMTextRewriteOptions options_;
    // Holds processors as const because one instance serves many concurrent requests, and calls
    // with the same configuration share it.
    ConfigurationCache<const zanth_inference::LMRequestProcessor> _lm_request_processors;
    // Mutable along with the pointer below, since the const logger() fills both on first use.
    mutable std::once_flag logger_once_;
    mutable std::shared_ptr<zanth_tessel::logging::Logger> logger_;
};

}  // namespace zanth_tessel::data_generator
