/*
 * Sends the text of selected elements to a language model and puts the answers back in their old
 * places. generate resolves each option from the call or the stored defaults, picks elements by
 * structure, and obtains a request processor from a cache keyed by the configuration. The picked
 * copies are rewritten concurrently, and their results are written over the originals by
 * remembered index. A failed request costs only that element its rewrite, whereas bad options or
 * malformed media raise an error.
 */
#include "zanth_tessel/data_generator/text_rewrite_data_generator/llm_text_rewrite_data_generator.hpp"

#include "platform/zanth_inference/lm_invoker.hpp"
#include "support/errors.hpp"
#include "support/repr.hpp"
#include "support/value_ops.hpp"
#include "zanth_tessel/data_generator/generator_key.hpp"
#include "zanth_tessel/utils/async_utils.hpp"

namespace zanth_tessel::data_generator {

using model::Element;
using zanth_inference::Attachment;

namespace {

// Shared by the constructor and generate, so a bad default and a bad per-call value give the same
// message.
[[noreturn]] void bad_bound(const Value& value) {
    throw ValueError("max_concurrent_requests must be >= 1, got " + py::str(value) +
                     ". This parameter controls the maximum number of concurrent LLM API requests.");
}

// Only the outer type is checked. An entry that is not a string passes here and simply matches no
// element in generate.
void require_structures(const Value& structures) {
    if (!structures.is_null() && !structures.is_array())
        throw TypeError("structures_to_rewrite must be a list of structure names or None");
}

// Falsy input such as null becomes an empty mapping, so a caller may leave the option out; a
// non-empty value of another type is refused under the option's name.
Value mapping_or_empty(const Value& value, const char* name) {
    if (!py::truthy(value)) return Value::object();
    if (!value.is_object()) throw TypeError(std::string(name) + " must be a mapping");
    return value;
}

}  // namespace

// Defaults are checked once here, before any call can use them. The two mappings are stored back
// in normalised form, so a null default is an empty object from then on, in settings() too.
LLMTextRewriteDataGenerator::LLMTextRewriteDataGenerator(LLMTextRewriteOptions options) : options_(std::move(options)) {
    if (options_.max_concurrent_requests < 1) bad_bound(options_.max_concurrent_requests);
    require_structures(options_.default_structures_to_rewrite);
    options_.default_hyperparameters = mapping_or_empty(options_.default_hyperparameters, "default_hyperparameters");
    options_.default_retry_config = mapping_or_empty(options_.default_retry_config, "default_retry_config");
}

// Rewrites running side by side can reach this const method together; call_once makes sure that
// just one of them creates the logger.
zanth_tessel::logging::Logger& LLMTextRewriteDataGenerator::logger() const {
    std::call_once(logger_once_, [this] { logger_ = zanth_core::LoggerManager().get_logger(class_name()); });
    return *logger_;
}

// The key map is reduced through model_ids before it enters the result, while both default prompts
// appear in full.
Value LLMTextRewriteDataGenerator::settings() const {
    return {{"models_with_api_keys", model_ids(options_.model_api_keys)},
            {"default_model_id", options_.default_model_id},
            {"default_system_prompt", options_.default_system_prompt},
            {"default_user_prompt", options_.default_user_prompt},
            {"default_text_rewrite_enabled", options_.default_text_rewrite_enabled},
            {"default_structures_to_rewrite", options_.default_structures_to_rewrite},
            {"default_hyperparameters", options_.default_hyperparameters},
            {"default_retry_config", options_.default_retry_config},
            {"default_include_media_images_as_context", options_.default_include_media_images_as_context},
            {"max_concurrent_requests", options_.max_concurrent_requests}};
}

// Covers the five values that shape a processor. The media switch and the concurrency bound are
// left out because they act per call, so changing them reuses the same processor.
std::string LLMTextRewriteDataGenerator::_create_processor_key(const Value& model_id, const Value& system_prompt,
                                                               const Value& user_prompt, const Value& retry_config,
                                                               const Value& default_hyperparameters) const {
    return configuration_key(model_id, system_prompt, user_prompt, retry_config, default_hyperparameters);
}

// Gives null when nothing is stored under the key, which the initializer below uses as its test
// for a first use.
std::shared_ptr<const zanth_inference::LMRequestProcessor> LLMTextRewriteDataGenerator::processor(const std::string& key) const {
    return _lm_request_processors.find(key);
}

std::size_t LLMTextRewriteDataGenerator::cache_size() const {
    return _lm_request_processors.size();
}

// Builds the processor for a key unless one is there. The key is taken as given and not compared
// with the other arguments, so the caller must derive it from the same five values, or later calls
// would get a processor with the wrong prompts or model.
void LLMTextRewriteDataGenerator::_ensure_lm_request_processor_initialized(const std::string& processor_key,
                                                                           const Value& model_id, const Value& system_prompt,
                                                                           const Value& user_prompt, const Value& retry_config,
                                                                           const Value& default_hyperparameters) {
    if (processor(processor_key)) {
        logger().debug("Skipping initialization of LMRequestProcessor for key '%s' as it already exists.", processor_key);
        return;
    }
    logger().info("Initializing LMRequestProcessor for model '%s' with key '%s'.", py::str(model_id), processor_key);
    logger().debug("Using system_prompt: %s", py::str(system_prompt));
    logger().debug("Using user_prompt: %s", py::str(user_prompt));
    // Stays empty when no key was configured for this model, and the invoker is then built without
    // an explicit one. The log line below states only that a key exists.
    std::optional<std::string> credentials = model_api_key(options_.model_api_keys, model_id);
    if (credentials) logger().debug("API key explicitly provided for model '%s'.", py::str(model_id));
    auto config = lm_invoker_config(retry_config, default_hyperparameters);
    logger().debug("Building LMInvoker with model_id: '%s', retry_config: %s.", py::str(model_id), py::str(retry_config));
    // text_option takes the option's name along with each value, so model id and prompts go
    // through it before they reach the invoker and the builder.
    auto invoker = zanth_inference::build_lm_invoker(text_option(model_id, "model_id"), credentials, config);
    auto builder = std::make_shared<zanth_inference::PromptBuilder>(text_option(system_prompt, "system_prompt"),
                                                                    text_option(user_prompt, "user_prompt"));
    auto built = std::make_shared<zanth_inference::LMRequestProcessor>(builder, invoker);
    // Stored as the last step: if anything above throws, the cache has no entry for the key and
    // the next call starts the build again.
    _lm_request_processors.store(processor_key, std::move(built));
    logger().info("Successfully initialized LMRequestProcessor for model '%s' with key '%s'.", py::str(model_id),
                  processor_key);
}

// Collects the image entries of the element's media list. No media, an empty list and a list
// without images all give nullopt, so the caller never gets an empty attachment list.
std::optional<std::vector<Attachment>> LLMTextRewriteDataGenerator::_build_media_image_context(const Element& element) const {
    Value media = element.metadata.get("media");
    if (media.is_null() || (media.is_array() && media.empty())) return std::nullopt;
    if (!media.is_array()) throw TypeError("media must be a list of mappings");
    std::vector<Attachment> out;
    for (const auto& item : media) {
        if (!item.is_object()) throw TypeError("a media item must be a mapping");
        if (!item.contains("media_type")) throw KeyError("'media_type'");
        // Other media are skipped before their content is looked at: a video entry without
        // media_content is fine, while an image entry without it raises KeyError. The media_type
        // key itself is required of every entry.
        if (!(item["media_type"].is_string() && item["media_type"].get<std::string>() == "image")) continue;
        if (!item.contains("media_content")) throw KeyError("'media_content'");
        if (!item.contains("media_content_type")) throw KeyError("'media_content_type'");
        const Value& content = item["media_content"];
        if (!content.is_string()) throw TypeError("media_content must be text");
        const Value& type = item["media_content_type"];
        // Only the exact string "base64" selects inline data; any other type value, even one that
        // is not a string, makes the content count as a URL.
        bool base64 = type.is_string() && type.get<std::string>() == "base64";
        out.push_back(base64 ? Attachment::from_base64(content.get<std::string>()) : Attachment::from_url(content.get<std::string>()));
    }
    if (out.empty()) return std::nullopt;
    return out;
}

// Takes the element by value and returns it with either new text or its old text, so a result
// exists for each request that fails or comes back empty. Structure and metadata are left as they
// were.
Element LLMTextRewriteDataGenerator::_rewrite_element(Element element, const zanth_inference::LMRequestProcessor& processor,
                                                      bool include_media_images_as_context, std::stop_token stop) const {
    std::optional<std::vector<Attachment>> attachments;
    // Runs outside the try block on purpose of scope: malformed media raises its error to the
    // caller and is not treated as a failed request.
    if (include_media_images_as_context) attachments = _build_media_image_context(element);
    zanth_inference::LMOutput output;
    try {
        output = processor.process(element.text, attachments, stop);
    } catch (const CancelledError&) {
        throw;  // cancellation is no failed request
    } catch (const std::exception& error) {
        // The fallback "unknown" keeps the warning usable for elements that have no chunk_id.
        Value chunk_id = element.metadata.get("chunk_id", "unknown");
        logger().warning("LLM request failed for element with chunk id '%s'. Preserving original text. Error: %s",
                         py::str(chunk_id), error.what());
        return element;
    }
    // Covers both a missing and a zero-length text. An answer made only of spaces is not empty and
    // does replace the original.
    if (!output.text || output.text->empty()) {
        logger().warning("LLM returned empty text for element with structure '%s'. Preserving original text.",
                         element.structure);
        return element;
    }
    element.text = std::move(*output.text);
    return element;
}

// Expects a bound of at least 1, since the cast to an unsigned type would turn -1 into a huge
// worker count. Result i has to belong to element i, because generate matches the two lists by
// position.
std::vector<Element> LLMTextRewriteDataGenerator::_rewrite_all_elements(std::vector<Element> elements,
                                                                        const zanth_inference::LMRequestProcessor& processor,
                                                                        bool include_media_images_as_context,
                                                                        long long max_concurrent_requests) const {
    return utils::bounded_gather(elements.size(), static_cast<std::size_t>(max_concurrent_requests),
                                 [&](std::size_t i, std::stop_token stop) {
                                     return _rewrite_element(std::move(elements[i]), processor,
                                                             include_media_images_as_context, stop);
                                 });
}

// Returns the full list in its original order, with only the chosen texts changed. When the
// rewrite is disabled or nothing matches, the input value itself is returned without a round trip
// through Element.
Value LLMTextRewriteDataGenerator::generate(const Value& elements, const Kwargs& kwargs) {
    Value enabled = json_option(kwargs, "text_rewrite_enabled", options_.default_text_rewrite_enabled);
    if (!py::truthy(enabled)) {
        logger().info("LLM text rewrite data generator is disabled.");
        return elements;
    }
    Value structures = json_option(kwargs, "structures_to_rewrite", options_.default_structures_to_rewrite);
    require_structures(structures);
    std::vector<Element> records = Element::from_list_dict(elements);
    std::vector<std::size_t> chosen;
    std::vector<Element> rewrite;
    // Null picks every element; otherwise the structure must equal one of the listed names
    // exactly. For structures title, paragraph, table and the list ["table", "title"], chosen
    // becomes [0, 2]. The picked elements are copied, so records stays complete.
    for (std::size_t i = 0; i < records.size(); ++i) {
        bool pick = structures.is_null();
        for (std::size_t k = 0; !pick && k < structures.size(); ++k)
            pick = structures[k].is_string() && structures[k].get<std::string>() == records[i].structure;
        if (pick) {
            chosen.push_back(i);
            rewrite.push_back(records[i]);
        }
    }
    // Leaves before the remaining options are read, so a call without matches, including one with
    // an empty list of names, builds no processor and does not check max_concurrent_requests.
    if (chosen.empty()) {
        logger().info("No elements match structures_to_rewrite. Skipping LLM text rewrite.");
        return elements;
    }
    Value model_id = json_option(kwargs, "model_id", options_.default_model_id);
    Value system_prompt = json_option(kwargs, "system_prompt", options_.default_system_prompt);
    Value user_prompt = json_option(kwargs, "user_prompt", options_.default_user_prompt);
    Value hyperparameters = json_option(kwargs, "default_hyperparameters", options_.default_hyperparameters);
    Value retry_config = json_option(kwargs, "retry_config", options_.default_retry_config);
    bool with_media = py::truthy(json_option(kwargs, "include_media_images_as_context",
                                             options_.default_include_media_images_as_context));
    Value bound = json_option(kwargs, "max_concurrent_requests", options_.max_concurrent_requests);
    // The constructor checked only the default, so a per-call bound is tested again: 2.5 or true
    // raises TypeError and 0 raises ValueError. This comes before the processor is built.
    if (!bound.is_number_integer() || bound.is_boolean()) throw TypeError("max_concurrent_requests must be a whole number");
    if (bound.get<long long>() < 1) bad_bound(bound);

    std::string key = _create_processor_key(model_id, system_prompt, user_prompt, retry_config, hyperparameters);
    logger().debug("Processor key for model '%s', system_prompt '%s', user_prompt '%s', retry_config '%s', default_hyperparameters '%s': %s",
                   py::str(model_id), py::str(system_prompt), py::str(user_prompt), py::str(retry_config),
                   py::str(hyperparameters), key);
    _ensure_lm_request_processor_initialized(key, model_id, system_prompt, user_prompt, retry_config, hyperparameters);
    // Holding the shared pointer keeps the processor alive for all requests below, which only get
    // a reference to it.
    auto lm = processor(key);
    logger().info("Starting LLM text rewrite for %d elements using model '%s'.", static_cast<int>(rewrite.size()),
                  py::str(model_id));
    std::vector<Element> rewritten = _rewrite_all_elements(std::move(rewrite), *lm, with_media, bound.get<long long>());
    logger().info("Completed LLM text rewrite for %d elements.", static_cast<int>(rewritten.size()));
    // Guards the loop below, which indexes both lists with the same k and would read past the end
    // of a shorter result.
    if (rewritten.size() != chosen.size()) throw RuntimeError("rewrite results do not match the chosen elements");
    // chosen maps back to the original positions: with chosen = [0, 2], rewritten[1] replaces
    // records[2] and records[1] stays untouched.
    for (std::size_t k = 0; k < chosen.size(); ++k) records[chosen[k]] = std::move(rewritten[k]);
    return Element::to_list_dict(records);
}

}  // namespace zanth_tessel::data_generator
