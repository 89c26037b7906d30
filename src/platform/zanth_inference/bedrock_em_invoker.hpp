#pragma once
// BedrockEMInvoker: Bedrock runtime embeddings of a Titan-style model, one text per call:
// POST {base_url}/model/{model_name}/invoke {"inputText"} -> {"embedding": [...]}, with an
// API key sent as a bearer token. Settings: model_name, api_key, region (default us-east-1),
// base_url (default https://bedrock-runtime.{region}.amazonaws.com), dimensions, timeout,
// max_retries.
#include <optional>

#include "platform/zanth_inference/base_em_invoker.hpp"
#include "platform/zanth_inference/http_em_client.hpp"
#include "platform/zanth_inference/parameter_list.hpp"

namespace zanth_inference {

class BedrockEMInvoker : public BaseEMInvoker {
public:
    static constexpr const char* kClassName = "BedrockEMInvoker";
    explicit BedrockEMInvoker(const zanth_tessel::Kwargs& kwargs);
    static ParameterList parameters();

    std::vector<Embedding> embed(const std::vector<std::string>& texts) override;
    const std::string& model_name() const override { return model_name_; }

private:
    std::string model_name_;
    std::optional<long> dimensions_;
    std::string url_;
    zanth_tessel::net::Headers headers_;
    HttpEMClient client_;
};

}  // namespace zanth_inference
