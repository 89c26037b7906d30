#pragma once
// OpenAIEMInvoker: OpenAI embeddings (POST {base_url}/embeddings, bearer key). Settings:
// model_name, api_key, base_url (default https://api.openai.com/v1), dimensions, timeout,
// max_retries.
#include "platform/zanth_inference/openai_compatible_em_invoker.hpp"
#include "platform/zanth_inference/parameter_list.hpp"

namespace zanth_inference {

class OpenAIEMInvoker : public OpenAICompatibleEMInvoker {
public:
    static constexpr const char* kClassName = "OpenAIEMInvoker";
    explicit OpenAIEMInvoker(const zanth_tessel::Kwargs& kwargs);
    static ParameterList parameters();
};

}  // namespace zanth_inference
