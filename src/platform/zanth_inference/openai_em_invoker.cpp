/*
 * Supplies the shared embeddings client with OpenAI's endpoint and credential header; the base
 * class does the requests.
 */
#include "platform/zanth_inference/openai_em_invoker.hpp"

#include "net/url.hpp"
#include "platform/zanth_inference/settings.hpp"

namespace zanth_inference {

// Sends the model name in the body and at most 2048 texts per request.
OpenAIEMInvoker::OpenAIEMInvoker(const zanth_tessel::Kwargs& kwargs)
    : OpenAICompatibleEMInvoker(
          "openai", kwargs,
          zanth_tessel::net::join_url(settings::text(kwargs, "base_url", "https://api.openai.com/v1"), "/embeddings"),
          settings::bearer_authorization(kwargs), true, 2048) {}

// Only model_name has no default, matching the base constructor's required_text().
ParameterList OpenAIEMInvoker::parameters() {
    return {required("model_name"), optional("api_key"), optional("base_url"), optional("dimensions"),
            optional("timeout"), optional("max_retries")};
}

}  // namespace zanth_inference
