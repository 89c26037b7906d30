#pragma once
// OpenAICompatibleEMInvoker: the embeddings call that OpenAI, Azure OpenAI and Voyage share:
// POST {"model", "input": [texts]} (plus "dimensions" when set), reply {"data": [{"index",
// "embedding"}]}. Subclasses choose the URL and the credential header.
#include <memory>
#include <optional>
#include <string>

#include "net/http_client.hpp"
#include "platform/zanth_inference/base_em_invoker.hpp"
#include "platform/zanth_inference/http_em_client.hpp"

namespace zanth_inference {

class OpenAICompatibleEMInvoker : public BaseEMInvoker {
public:
    std::vector<Embedding> embed(const std::vector<std::string>& texts) override;
    const std::string& model_name() const override { return model_name_; }

protected:
    OpenAICompatibleEMInvoker(std::string provider, const zanth_tessel::Kwargs& kwargs, std::string url,
                              zanth_tessel::net::Headers headers, bool send_model, std::size_t max_inputs);

private:
    std::string model_name_;
    std::optional<long> dimensions_;
    std::string url_;
    zanth_tessel::net::Headers headers_;
    bool send_model_;
    std::size_t max_inputs_;
    HttpEMClient client_;
};

}  // namespace zanth_inference
