#pragma once
// GoogleEMInvoker: Gemini API embeddings, POST {base_url}/models/{model_name}:batchEmbedContents
// with the key in "x-goog-api-key"; reply {"embeddings": [{"values": [...]}]}. Settings:
// model_name, api_key, base_url (default https://generativelanguage.googleapis.com/v1beta),
// timeout, max_retries.
#include "platform/zanth_inference/base_em_invoker.hpp"
#include "platform/zanth_inference/http_em_client.hpp"
#include "platform/zanth_inference/parameter_list.hpp"

namespace zanth_inference {

class GoogleEMInvoker : public BaseEMInvoker {
public:
    static constexpr const char* kClassName = "GoogleEMInvoker";
    explicit GoogleEMInvoker(const zanth_tessel::Kwargs& kwargs);
    static ParameterList parameters();

    std::vector<Embedding> embed(const std::vector<std::string>& texts) override;
    const std::string& model_name() const override { return model_name_; }

private:
    std::string model_name_;
    std::string url_;
    zanth_tessel::net::Headers headers_;
    HttpEMClient client_;
};

}  // namespace zanth_inference
