/*
 * Embeds texts in consecutive batches, one POST each, and returns one vector per text in input
 * order. Each reply is checked and put in order in a batch-sized buffer before its vectors join
 * the result, so an exception in a later batch discards the earlier ones too.
 */
#include "platform/zanth_inference/openai_compatible_em_invoker.hpp"

#include <algorithm>

#include "net/url.hpp"
#include "platform/zanth_inference/settings.hpp"

namespace zanth_inference {

using zanth_tessel::Value;

// `provider` is read for the error text before `client_` moves from it; this rests on `client_`
// being declared after `model_name_`.
OpenAICompatibleEMInvoker::OpenAICompatibleEMInvoker(std::string provider, const zanth_tessel::Kwargs& kwargs,
                                                     std::string url, zanth_tessel::net::Headers headers,
                                                     bool send_model, std::size_t max_inputs)
    : model_name_(settings::required_text(kwargs, "model_name", provider + " embedding invoker")),
      dimensions_(settings::optional_integer(kwargs, "dimensions")),
      url_(std::move(url)),
      headers_(std::move(headers)),
      send_model_(send_model),
      max_inputs_(max_inputs),
      client_(std::move(provider), kwargs) {
    zanth_tessel::net::require_http_url(url_);
}

std::vector<Embedding> OpenAICompatibleEMInvoker::embed(const std::vector<std::string>& texts) {
    std::vector<Embedding> out;
    out.reserve(texts.size());
    // With 2500 texts and a maximum of 1000 the batches hold 1000, 1000 and 500; an empty list
    // sends nothing. The maximum must be above zero for the loop to advance.
    for (std::size_t start = 0; start < texts.size(); start += max_inputs_) {
        std::size_t end = std::min(texts.size(), start + max_inputs_);
        Value body = Value::object();
        if (send_model_) body["model"] = model_name_;
        body["input"] = Value(std::vector<std::string>(texts.begin() + start, texts.begin() + end));
        if (dimensions_) body["dimensions"] = *dimensions_;
        Value reply = client_.post(url_, body, headers_);
        const Value* data = reply.is_object() && reply.contains("data") ? &reply["data"] : nullptr;
        // The code below dereferences `data` and fills exactly this many slots, so it relies on
        // malformed() not returning.
        if (!data || !data->is_array() || data->size() != end - start)
            client_.malformed("expected one item under \"data\" per input");
        std::vector<Embedding> batch(end - start);
        for (std::size_t i = 0; i < data->size(); ++i) {
            const Value& item = (*data)[i];
            if (!item.is_object() || !item.contains("embedding")) client_.malformed("an item has no \"embedding\"");
            // An item without "index" belongs to the input at its own position; a given index
            // overrides that.
            std::size_t index = i;
            if (item.contains("index")) {
                const Value& at = item["index"];
                // The sign is tested before the unsigned read, which would turn -1 into a huge
                // number.
                if (!at.is_number_integer() || at.get<long long>() < 0 || at.get<std::size_t>() >= batch.size())
                    client_.malformed("an item has a bad \"index\"");
                index = item["index"].get<std::size_t>();
            }
            batch[index] = read_embedding(item["embedding"], client_);
        }
        for (auto& e : batch) {
            // Catches repeated indexes as well: two items both marked 0 in a batch of two leave
            // slot 1 empty.
            if (e.empty()) client_.malformed("an input got no embedding");
            out.push_back(std::move(e));
        }
    }
    return out;
}

}  // namespace zanth_inference
