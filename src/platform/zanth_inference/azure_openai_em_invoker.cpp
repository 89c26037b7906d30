/*
 * Builds the deployment's URL and key header from the settings and hands both to the
 * OpenAI-compatible base class, from which embed is inherited.
 */
#include "platform/zanth_inference/azure_openai_em_invoker.hpp"

#include "net/url.hpp"
#include "platform/zanth_inference/settings.hpp"

namespace zanth_inference {
namespace {

std::string deployment_url(const zanth_tessel::Kwargs& kwargs) {
    namespace net = zanth_tessel::net;
    // The helpers here run while the base constructor's arguments are evaluated, before any part
    // of the object exists, so they work from the settings alone.
    std::string endpoint = settings::required_text(kwargs, "azure_endpoint", "azure-openai embedding invoker");
    std::string deployment = settings::required_text(kwargs, "model_name", "azure-openai embedding invoker");
    std::string version = settings::text(kwargs, "api_version", "2024-10-21");
    // Deployment and version are encoded separately, which leaves the slashes, "?" and "=" around
    // them literal.
    return net::join_url(endpoint, "/openai/deployments/" + net::url_encode(deployment) +
                                       "/embeddings?api-version=" + net::url_encode(version));
}

zanth_tessel::net::Headers key_header(const zanth_tessel::Kwargs& kwargs) {
    std::string key = settings::text(kwargs, "api_key");
    // Without a key the list is empty, so no blank "api-key" header goes out.
    if (key.empty()) return {};
    return {{"api-key", key}};
}

}  // namespace

AzureOpenAIEMInvoker::AzureOpenAIEMInvoker(const zanth_tessel::Kwargs& kwargs)
    : OpenAICompatibleEMInvoker("azure-openai", kwargs, deployment_url(kwargs), key_header(kwargs), false, 2048) {}

ParameterList AzureOpenAIEMInvoker::parameters() {
    return {required("model_name"), required("azure_endpoint"), optional("api_key"), optional("api_version"),
            optional("dimensions"), optional("timeout"), optional("max_retries")};
}

}  // namespace zanth_inference
