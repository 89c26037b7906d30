#pragma once
// LMInvoker: a chat-completions client of an OpenAI-compatible endpoint. One request per call:
//   POST {base_url}/chat/completions
//   {"model": <name>, "messages": [{"role": "system", "content": <system>},
//                                  {"role": "user", "content": [{"type": "text", "text": <user>},
//                                                               {"type": "image_url", "image_url": {"url": ...}}, ...]}],
//    <default hyperparameters at top level>}
// The answer is choices[0].message.content (null gives a null text). The key goes only into an
// "Authorization: Bearer" header. Retries follow the RetryConfig (json_http_client.hpp); errors
// name the provider and the status, never a key, a header or the text sent. Thread-safe.
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/zanth_core/retry_config.hpp"
#include "platform/zanth_inference/attachment.hpp"
#include "platform/zanth_inference/json_http_client.hpp"
#include "platform/zanth_inference/lm_output.hpp"
#include "support/value.hpp"

namespace zanth_inference {

struct LMInvokerConfig {
    std::optional<zanth_core::RetryConfig> retry_config;
    // Sent at the top level of every request ("temperature", "max_tokens", ...); must be an object.
    zanth_tessel::Value default_hyperparameters = zanth_tessel::Value::object();
};

class LMInvoker {
public:
    LMInvoker(std::string provider, std::string model_name, std::string base_url, std::string api_key,
              LMInvokerConfig config = {});
    virtual ~LMInvoker() = default;

    // Virtual so that a host's own language model (the Python module's adapter) can stand in.
    virtual LMOutput invoke(const std::string& system_prompt, const std::string& user_prompt,
                    const std::vector<Attachment>& attachments = {}, std::stop_token stop = {}) const;

    const std::string& provider() const { return provider_; }
    const std::string& model_name() const { return model_name_; }
    const std::string& base_url() const { return base_url_; }
    const LMInvokerConfig& config() const { return config_; }

private:
    std::string provider_;
    std::string model_name_;
    std::string base_url_;
    std::string api_key_;
    LMInvokerConfig config_;
    JsonHttpClient client_;
};

// The invoker for "provider/model_name". Providers: "openai" (default endpoint
// https://api.openai.com/v1) and "google" (its OpenAI-compatible endpoint,
// https://generativelanguage.googleapis.com/v1beta/openai); the endpoint may be replaced with
// <PROVIDER>_BASE_URL. The key is `credentials` when given and non-empty, else <PROVIDER>_API_KEY.
// ValueError for another provider, a malformed id, a missing key or a non-http(s) endpoint.
std::shared_ptr<LMInvoker> build_lm_invoker(const std::string& model_id,
                                            const std::optional<std::string>& credentials = std::nullopt,
                                            const std::optional<LMInvokerConfig>& config = std::nullopt);

}  // namespace zanth_inference
