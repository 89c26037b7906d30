#pragma once
// MultiModelImageCaptionDataGenerator: captions image elements with a model, prompts, retry
// settings and hyperparameters chosen per call (options model_id, system_prompt, user_prompt,
// retry_config, default_hyperparameters). Each configuration gets, on first use, an invoker, a
// prompt builder, an LM-based converter and an ImageCaptionDataGenerator, kept for the life of
// the object under the configuration's SHA-256 key. Every option also reaches that generator.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/zanth_core/logger_manager.hpp"
#include "zanth_tessel/data_generator/base_data_generator.hpp"
#include "zanth_tessel/data_generator/configuration_cache.hpp"
#include "zanth_tessel/data_generator/image_data_generator/image_caption_data_generator.hpp"

namespace zanth_tessel::data_generator {

namespace multi_model_image_caption_data_generator {
inline constexpr const char* DEFAULT_MODEL_ID = "google/gemini-2.5-flash";
}

class MultiModelImageCaptionDataGenerator : public BaseDataGenerator {
public:
    // Model id to API key. Keys are handed to the invoker factory only, never logged.
    explicit MultiModelImageCaptionDataGenerator(std::map<std::string, std::string> model_api_keys = {});

    Value generate(const Value& elements, const Kwargs& kwargs = {}) override;
    Value settings() const override;

    std::string _create_generator_key(const Value& model_id, const Value& system_prompt, const Value& user_prompt,
                                      const Value& retry_config, const Value& default_hyperparameters) const;
    void _ensure_image_caption_generator_initialized(const std::string& generator_key, const Value& model_id,
                                                     const Value& system_prompt, const Value& user_prompt,
                                                     const Value& retry_config, const Value& default_hyperparameters);
    // The cached generator under `key`, or null.
    std::shared_ptr<ImageCaptionDataGenerator> cached(const std::string& key) const;
    std::size_t cache_size() const;

private:
    zanth_tessel::logging::Logger& logger() const;

    std::map<std::string, std::string> model_api_keys_;
    ConfigurationCache<ImageCaptionDataGenerator> _image_caption_data_generators;
    mutable std::once_flag logger_once_;
    mutable std::shared_ptr<zanth_tessel::logging::Logger> logger_;
};

}  // namespace zanth_tessel::data_generator
