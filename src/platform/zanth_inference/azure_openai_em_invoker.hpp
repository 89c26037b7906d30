#pragma once
// AzureOpenAIEMInvoker: Azure OpenAI embeddings of one deployment (the model name), POST
// {azure_endpoint}/openai/deployments/{model_name}/embeddings?api-version=..., key in "api-key".
// Settings: model_name, azure_endpoint (required), api_key, api_version, dimensions, timeout,
// max_retries.
#include "platform/zanth_inference/openai_compatible_em_invoker.hpp"
#include "platform/zanth_inference/parameter_list.hpp"

namespace zanth_inference {

class AzureOpenAIEMInvoker : public OpenAICompatibleEMInvoker {
public:
    static constexpr const char* kClassName = "AzureOpenAIEMInvoker";
    explicit AzureOpenAIEMInvoker(const zanth_tessel::Kwargs& kwargs);
    static ParameterList parameters();
};

}  // namespace zanth_inference
