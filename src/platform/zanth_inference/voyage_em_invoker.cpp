/*
 * Supplies the shared embeddings client with Voyage's endpoint and credential header; the base
 * class does the requests.
 */
#include "platform/zanth_inference/voyage_em_invoker.hpp"

#include "net/url.hpp"
#include "platform/zanth_inference/settings.hpp"

namespace zanth_inference {

// Sends the model name in the body and at most 1000 texts per request.
VoyageEMInvoker::VoyageEMInvoker(const zanth_tessel::Kwargs& kwargs)
    : OpenAICompatibleEMInvoker(
          "voyage", kwargs,
          zanth_tessel::net::join_url(settings::text(kwargs, "base_url", "https://api.voyageai.com/v1"), "/embeddings"),
          settings::bearer_authorization(kwargs), true, 1000) {}

// "dimensions" is not declared here, though the base constructor reads it.
ParameterList VoyageEMInvoker::parameters() {
    return {required("model_name"), optional("api_key"), optional("base_url"), optional("timeout"),
            optional("max_retries")};
}

}  // namespace zanth_inference
