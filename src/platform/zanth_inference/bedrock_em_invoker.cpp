/*
 * Sends each text in its own POST and collects the vectors in input order. The constructor fixes
 * the URL and headers once and embed reuses them for every text, while HttpEMClient does the
 * retries and raises the errors for malformed replies.
 */
#include "platform/zanth_inference/bedrock_em_invoker.hpp"

#include "net/url.hpp"
#include "platform/zanth_inference/settings.hpp"

namespace zanth_inference {

using zanth_tessel::Value;
namespace net = zanth_tessel::net;

namespace {

std::string base_url(const zanth_tessel::Kwargs& kwargs) {
    // The region only shapes the default host; a configured base_url replaces that host whole, and
    // the region then has no effect.
    std::string region = settings::text(kwargs, "region", "us-east-1");
    return settings::text(kwargs, "base_url", "https://bedrock-runtime." + region + ".amazonaws.com");
}

}  // namespace

// url_ is built from model_name_ and must stay declared after it, since members are initialised in
// declaration order.
BedrockEMInvoker::BedrockEMInvoker(const zanth_tessel::Kwargs& kwargs)
    : model_name_(settings::required_text(kwargs, "model_name", "bedrock embedding invoker")),
      dimensions_(settings::optional_integer(kwargs, "dimensions")),
      url_(net::join_url(base_url(kwargs), "/model/" + net::url_encode(model_name_) + "/invoke")),
      client_("bedrock", kwargs) {
    net::require_http_url(url_);
    std::string key = settings::text(kwargs, "api_key");
    if (!key.empty()) headers_.emplace_back("Authorization", "Bearer " + key);
    headers_.emplace_back("Accept", "application/json");
}

ParameterList BedrockEMInvoker::parameters() {
    return {required("model_name"), optional("api_key"), optional("region"), optional("base_url"),
            optional("dimensions"), optional("timeout"), optional("max_retries")};
}

std::vector<Embedding> BedrockEMInvoker::embed(const std::vector<std::string>& texts) {
    std::vector<Embedding> out;
    out.reserve(texts.size());
    // Calls run one after another: if the third of three fails, its exception discards the two
    // vectors already read.
    for (const auto& text : texts) {
        Value body = {{"inputText", text}};
        if (dimensions_) body["dimensions"] = *dimensions_;
        Value reply = client_.post(url_, body, headers_);
        if (!reply.is_object() || !reply.contains("embedding")) client_.malformed("no \"embedding\"");
        out.push_back(read_embedding(reply["embedding"], client_));
    }
    return out;
}

}  // namespace zanth_inference
