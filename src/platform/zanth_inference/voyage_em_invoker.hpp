#pragma once
// VoyageEMInvoker: Voyage embeddings (POST {base_url}/embeddings, bearer key). Settings:
// model_name, api_key, base_url (default https://api.voyageai.com/v1), timeout, max_retries.
#include "platform/zanth_inference/openai_compatible_em_invoker.hpp"
#include "platform/zanth_inference/parameter_list.hpp"

namespace zanth_inference {

class VoyageEMInvoker : public OpenAICompatibleEMInvoker {
public:
    static constexpr const char* kClassName = "VoyageEMInvoker";
    explicit VoyageEMInvoker(const zanth_tessel::Kwargs& kwargs);
    static ParameterList parameters();
};

}  // namespace zanth_inference
