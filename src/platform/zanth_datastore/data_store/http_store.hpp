#pragma once
// What the stores reached over HTTP (Chroma, Elasticsearch, OpenSearch) share: their client,
// the embedding invoker with_vector() is given, and the JSON text of their requests.
#include <memory>
#include <string>
#include <vector>

#include "net/http_client.hpp"
#include "platform/zanth_inference/base_em_invoker.hpp"
#include "support/kwargs.hpp"
#include "support/value.hpp"

namespace zanth_datastore::http_store {

// The store's client: the "timeout" setting in seconds, 30 when absent.
std::shared_ptr<zanth_tessel::net::HttpClient> client(const zanth_tessel::Kwargs& kwargs);

// The "em_invoker" option of with_vector(); TypeError when it is not an embedding invoker.
std::shared_ptr<zanth_inference::BaseEMInvoker> em_invoker(const zanth_tessel::Kwargs& kwargs);

// Compact JSON for a request body. Wire text only (no file or key depends on it): nlohmann's
// writer, invalid UTF-8 replaced.
std::string wire(const zanth_tessel::Value& value);

// Appends `vector` as a JSON array, each number as its shortest form that reads back the same,
// without building a JSON tree of it.
void append_vector(std::string& out, const std::vector<float>& vector);

}  // namespace zanth_datastore::http_store
