/*
 * Captions images with a language model chosen per call, keeping one ImageCaptionDataGenerator for
 * each distinct configuration. generate() checks the list, reads the options, derives a key from
 * them, makes sure a generator exists under that key and passes the elements on to it. Building
 * one joins an invoker and a prompt builder into a converter, which the new generator holds. The
 * cache is the state that calls share.
 */
#include "zanth_tessel/data_generator/image_data_generator/multi_model_image_caption_data_generator.hpp"

#include "platform/zanth_inference/lm_invoker.hpp"
#include "platform/zanth_inference/prompt_builder.hpp"
#include "platform/zanth_multimodal/lm_based_image_to_caption.hpp"
#include "platform/zanth_multimodal/preset_image_to_caption.hpp"
#include "support/errors.hpp"
#include "support/repr.hpp"
#include "support/value_ops.hpp"
#include "zanth_tessel/data_generator/generator_key.hpp"

namespace zanth_tessel::data_generator {

namespace preset = zanth_multimodal::preset_image_to_caption;

MultiModelImageCaptionDataGenerator::MultiModelImageCaptionDataGenerator(std::map<std::string, std::string> model_api_keys)
    : model_api_keys_(std::move(model_api_keys)) {}

zanth_tessel::logging::Logger& MultiModelImageCaptionDataGenerator::logger() const {
    // Created on first use, once even under concurrent calls.
    std::call_once(logger_once_, [this] { logger_ = zanth_core::LoggerManager().get_logger(class_name()); });
    return *logger_;
}

Value MultiModelImageCaptionDataGenerator::settings() const {
    // Lists model ids only, so the API keys do not show up in the settings.
    return {{"models_with_api_keys", model_ids(model_api_keys_)}};
}

std::string MultiModelImageCaptionDataGenerator::_create_generator_key(const Value& model_id, const Value& system_prompt,
                                                                       const Value& user_prompt, const Value& retry_config,
                                                                       const Value& default_hyperparameters) const {
    return configuration_key(model_id, system_prompt, user_prompt, retry_config, default_hyperparameters);
}

std::shared_ptr<ImageCaptionDataGenerator> MultiModelImageCaptionDataGenerator::cached(const std::string& key) const {
    return _image_caption_data_generators.find(key);
}

std::size_t MultiModelImageCaptionDataGenerator::cache_size() const {
    return _image_caption_data_generators.size();
}

// Builds and stores a generator unless the key is already present. The check and the store are
// separate steps, so two simultaneous first calls may both build; the later one replaces an
// equally configured generator.
void MultiModelImageCaptionDataGenerator::_ensure_image_caption_generator_initialized(
    const std::string& generator_key, const Value& model_id, const Value& system_prompt, const Value& user_prompt,
    const Value& retry_config, const Value& default_hyperparameters) {
    if (cached(generator_key)) {
        logger().debug("Skipping initialization of image caption data generator for key '%s' as it already exists",
                       generator_key);
        return;
    }
    logger().info("Initializing image caption data generator for model '%s' with generator key '%s'", py::str(model_id),
                  generator_key);
    logger().debug("Using system prompt: %s", py::str(system_prompt));
    logger().debug("Using user prompt: %s", py::str(user_prompt));
    // Stays empty when no key is configured for the model, and the invoker is then built without
    // explicit credentials.
    std::optional<std::string> credentials = model_api_key(model_api_keys_, model_id);
    if (credentials) logger().debug("API Key explicitly provided for model '%s'", py::str(model_id));
    auto config = lm_invoker_config(retry_config, default_hyperparameters);
    logger().debug("Building LMInvoker with kwargs: model_id: %s, retry_config: %s", py::str(model_id), py::str(retry_config));
    // Model id and prompts are checked for being text only here, so a cache key can be computed
    // for a number, but the build then fails with a TypeError.
    auto invoker = zanth_inference::build_lm_invoker(text_option(model_id, "model_id"), credentials, config);
    auto builder = std::make_shared<zanth_inference::PromptBuilder>(text_option(system_prompt, "system_prompt"),
                                                                    text_option(user_prompt, "user_prompt"));
    auto converter = zanth_multimodal::LMBasedImageToCaption::from_lm_components(builder, invoker);
    auto generator = std::make_shared<ImageCaptionDataGenerator>(converter);
    // Stored as the last step: if anything above throws, nothing is cached and the next call with
    // this key tries again.
    _image_caption_data_generators.store(generator_key, std::move(generator));
    logger().info("Successfully initialized image caption data generator for model '%s' with generator key '%s'",
                  py::str(model_id), generator_key);
}

Value MultiModelImageCaptionDataGenerator::generate(const Value& elements, const Kwargs& kwargs) {
    // The scan stops at the first image, so elements after it are not checked here; the inner
    // generator parses the full list.
    if (!elements.is_array()) throw TypeError("elements must be a list of element dictionaries");
    bool has_image = false;
    for (const auto& element : elements) {
        if (!element.is_object()) throw TypeError("an element must be a dictionary");
        auto structure = element.find("structure");
        if (structure == element.end()) throw KeyError("'structure'");
        if (structure->is_string() && structure->get<std::string>() == model::element::IMAGE) {
            has_image = true;
            break;
        }
    }
    // Returns before the options are read, so a list without images needs no model, and a bad
    // option goes unreported.
    if (!has_image) return elements;

    Value model_id = json_option(kwargs, "model_id", multi_model_image_caption_data_generator::DEFAULT_MODEL_ID);
    Value system_prompt = json_option(kwargs, "system_prompt", std::string(preset::DEFAULT_SYSTEM_PROMPT));
    Value user_prompt = json_option(kwargs, "user_prompt", std::string(preset::DEFAULT_USER_PROMPT));
    Value hyperparameters = json_option(kwargs, "default_hyperparameters", Value::object());
    Value retry_config = json_option(kwargs, "retry_config", Value::object());
    // The key must be made from the same five values that are passed to the build below. If one
    // were left out, calls differing only in it would share a generator.
    std::string key = _create_generator_key(model_id, system_prompt, user_prompt, retry_config, hyperparameters);
    logger().debug("Generator key for model '%s', system prompt '%s', user prompt '%s', retry config '%s': %s, default hyperparameters '%s'",
                   py::str(model_id), py::str(system_prompt), py::str(user_prompt), py::str(retry_config), key,
                   py::str(hyperparameters));
    _ensure_image_caption_generator_initialized(key, model_id, system_prompt, user_prompt, retry_config, hyperparameters);
    // The lookup finds an entry because the line above either saw one or stored one, and the cache
    // removes none. The returned shared pointer keeps the generator alive for the whole call even
    // if another call replaces the entry. All options are forwarded, so image_format_func,
    // element_processing_limit and use_image_text_as_context take effect there without being part
    // of the key.
    return cached(key)->generate(elements, kwargs);
}

}  // namespace zanth_tessel::data_generator
