/*
 * Sends a prompt with its attachments to a chat-completions endpoint and reduces the reply to the
 * first choice's text and finish reason. build_lm_invoker resolves the model id, address and key,
 * and the constructor checks the address and turns the retry settings into client options. After
 * that, invoke only reads the members: it builds the messages, merges the default hyperparameters,
 * posts through the shared JSON client and checks the reply's shape step by step.
 */
#include "platform/zanth_inference/lm_invoker.hpp"

#include "net/url.hpp"
#include "platform/zanth_inference/model_id.hpp"
#include "support/environment.hpp"
#include "support/errors.hpp"
#include "support/text.hpp"

namespace zanth_inference {

using zanth_tessel::Value;

namespace {

JsonHttpOptions options_from(const LMInvokerConfig& config) {
    JsonHttpOptions options;
    // Chat calls get 60 seconds per attempt in place of the client's default 30. A retry timeout
    // of zero or less is ignored and keeps the 60.
    options.timeout = 60.0;
    if (config.retry_config) {
        const auto& retry = *config.retry_config;
        options.attempts = retry.attempts();
        options.base_delay = retry.base_delay;
        options.max_delay = retry.max_delay;
        options.jitter = retry.jitter;
        if (retry.timeout && *retry.timeout > 0) options.timeout = *retry.timeout;
        // With an empty list retry_on stays unset, which retries all transient failures. The
        // lambda holds its own copy of the retry settings because the client keeps it after this
        // function returns.
        if (!retry.retry_on_exceptions.empty())
            options.retry_on = [kinds = retry](const std::exception& error) { return kinds.should_retry(error); };
    }
    return options;
}

// A variable set to an empty string counts the same as one that is not set.
std::string env(const std::string& name) { return zanth_tessel::environment_variable(name).value_or(""); }

}  // namespace

LMInvoker::LMInvoker(std::string provider, std::string model_name, std::string base_url, std::string api_key,
                     LMInvokerConfig config)
    : provider_(std::move(provider)),
      model_name_(std::move(model_name)),
      base_url_(std::move(base_url)),
      api_key_(std::move(api_key)),
      config_(std::move(config)),
      client_(provider_, "chat", options_from(config_)) {
    // Trailing slashes are then removed, since invoke appends "/chat/completions": a base ending
    // in "v1//" becomes "v1".
    zanth_tessel::net::require_http_url(base_url_);
    while (!base_url_.empty() && base_url_.back() == '/') base_url_.pop_back();
    // invoke walks these entries by name, so a list or a scalar is refused here, before any
    // request.
    if (!config_.default_hyperparameters.is_object())
        throw zanth_tessel::TypeError("default_hyperparameters must be a mapping");
}

LMOutput LMInvoker::invoke(const std::string& system_prompt, const std::string& user_prompt,
                           const std::vector<Attachment>& attachments, std::stop_token stop) const {
    Value messages = Value::array();
    // An empty system prompt adds no message, while the user message is always sent, with its text
    // part ahead of the attachments.
    if (!system_prompt.empty()) messages.push_back({{"role", "system"}, {"content", system_prompt}});
    Value content = Value::array();
    content.push_back({{"type", "text"}, {"text", user_prompt}});
    for (const auto& attachment : attachments)
        content.push_back({{"type", "image_url"}, {"image_url", {{"url", attachment.url()}}}});
    messages.push_back({{"role", "user"}, {"content", std::move(content)}});

    Value body = {{"model", model_name_}, {"messages", std::move(messages)}};
    // Defaults may add any field except the two that this call owns: a "temperature" is copied, a
    // "model" is dropped.
    for (const auto& [name, value] : config_.default_hyperparameters.items())
        if (name != "model" && name != "messages") body[name] = value;

    zanth_tessel::net::Headers headers;
    if (!api_key_.empty()) headers.emplace_back("Authorization", "Bearer " + api_key_);
    Value reply = client_.post(base_url_ + "/chat/completions", body, headers, stop);

    if (!reply.is_object()) client_.malformed("not a JSON object");
    auto choices = reply.find("choices");
    if (choices == reply.end() || !choices->is_array() || choices->empty()) client_.malformed("no \"choices\"");
    const Value& choice = (*choices)[0];
    if (!choice.is_object() || !choice.contains("message") || !choice["message"].is_object())
        client_.malformed("the first choice has no \"message\"");
    LMOutput output;
    // Read before the content, so that a reply with null or absent content still reports why
    // generation ended.
    if (choice.contains("finish_reason") && choice["finish_reason"].is_string())
        output.finish_reason = choice["finish_reason"].get<std::string>();
    const Value& message = choice["message"];
    auto text = message.find("content");
    if (text == message.end() || text->is_null()) return output;
    if (text->is_string()) {
        output.text = text->get<std::string>();
    } else if (text->is_array()) {  // a list of parts: their texts joined
        // Parts "Hel" and "lo" give "Hello", and an empty list gives "". One part without text
        // fails the whole reply.
        std::string joined;
        for (const auto& part : *text) {
            if (!part.is_object() || !part.contains("text") || !part["text"].is_string())
                client_.malformed("a content part has no text");
            joined += part["text"].get<std::string>();
        }
        output.text = std::move(joined);
    } else {
        client_.malformed("\"content\" is neither text nor null");
    }
    return output;
}

std::shared_ptr<LMInvoker> build_lm_invoker(const std::string& model_id, const std::optional<std::string>& credentials,
                                            const std::optional<LMInvokerConfig>& config) {
    ModelId id = ModelId::from_string(model_id);
    std::string fallback;
    // An unknown provider is rejected before the environment is consulted.
    if (id.provider == "openai") fallback = "https://api.openai.com/v1";
    else if (id.provider == "google") fallback = "https://generativelanguage.googleapis.com/v1beta/openai";
    else throw zanth_tessel::ValueError("Unsupported language-model provider '" + id.provider + "'; known: openai, google");
    // "openai" becomes "OPENAI", so OPENAI_BASE_URL can replace the built-in address and
    // OPENAI_API_KEY can supply the key.
    std::string prefix = zanth_tessel::text::ascii_upper(id.provider);
    std::string base_url = env(prefix + "_BASE_URL");
    if (base_url.empty()) base_url = fallback;
    // Passed credentials win over the environment, but an empty string counts as none.
    std::string key = credentials && !credentials->empty() ? *credentials : env(prefix + "_API_KEY");
    if (key.empty())
        throw zanth_tessel::ValueError("No API key for provider '" + id.provider + "': pass credentials or set " + prefix + "_API_KEY");
    return std::make_shared<LMInvoker>(id.provider, id.name, base_url, key, config.value_or(LMInvokerConfig{}));
}

}  // namespace zanth_inference
