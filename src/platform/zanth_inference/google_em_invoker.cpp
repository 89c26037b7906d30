/*
 * Embeds texts in batches, one POST per batch, and appends each batch's vectors to a single result
 * in input order. The constructor prepares the URL and key header that all batches share. Every
 * reply is checked for its item count before it is read, because vectors are matched to texts by
 * position alone.
 */
#include "platform/zanth_inference/google_em_invoker.hpp"

#include <algorithm>

#include "net/url.hpp"
#include "net/url.hpp"
#include "platform/zanth_inference/settings.hpp"

namespace zanth_inference {

using zanth_tessel::Value;
namespace net = zanth_tessel::net;

namespace {
constexpr std::size_t kMaxInputs = 100;  // the API's limit per batch call
}

// Only the model name is encoded; the colon before the method name stays literal. model_name_ must
// remain declared before url_, which reads it.
GoogleEMInvoker::GoogleEMInvoker(const zanth_tessel::Kwargs& kwargs)
    : model_name_(settings::required_text(kwargs, "model_name", "google embedding invoker")),
      url_(net::join_url(settings::text(kwargs, "base_url", "https://generativelanguage.googleapis.com/v1beta"),
                         "/models/" + net::url_encode(model_name_) + ":batchEmbedContents")),
      client_("google", kwargs) {
    net::require_http_url(url_);
    std::string key = settings::text(kwargs, "api_key");
    if (!key.empty()) headers_.emplace_back("x-goog-api-key", key);
}

ParameterList GoogleEMInvoker::parameters() {
    return {required("model_name"), optional("api_key"), optional("base_url"), optional("timeout"),
            optional("max_retries")};
}

std::vector<Embedding> GoogleEMInvoker::embed(const std::vector<std::string>& texts) {
    std::vector<Embedding> out;
    out.reserve(texts.size());
    // 250 texts give the ranges [0, 100), [100, 200) and [200, 250). An empty input sends nothing
    // and returns an empty list.
    for (std::size_t start = 0; start < texts.size(); start += kMaxInputs) {
        std::size_t end = std::min(texts.size(), start + kMaxInputs);
        Value requests = Value::array();
        for (std::size_t i = start; i < end; ++i)
            requests.push_back({{"model", "models/" + model_name_},
                                {"content", {{"parts", Value::array({{{"text", texts[i]}}})}}}});
        Value reply = client_.post(url_, Value{{"requests", std::move(requests)}}, headers_);
        const Value* embeddings = reply.is_object() && reply.contains("embeddings") ? &reply["embeddings"] : nullptr;
        // A short or long reply would shift later vectors onto the wrong texts, so the whole call
        // fails instead of returning a partial result.
        if (!embeddings || !embeddings->is_array() || embeddings->size() != end - start)
            client_.malformed("expected one item under \"embeddings\" per input");
        for (const auto& item : *embeddings) {
            if (!item.is_object() || !item.contains("values")) client_.malformed("an item has no \"values\"");
            out.push_back(read_embedding(item["values"], client_));
        }
    }
    return out;
}

}  // namespace zanth_inference
