#include "zanth_tessel/indexer/graph/graph_rag_indexer.hpp"

#include "support/errors.hpp"

namespace zanth_tessel::indexer::graph {

void BaseGraphRAGIndexer::resolve_entities() { throw NotImplementedError(""); }

void BaseGraphRAGIndexer::not_implemented(const char* operation) const {
    throw NotImplementedError(std::string(operation) + "() is not yet implemented for " + class_name() + ".");
}

Value BaseGraphRAGIndexer::response(bool success, const std::string& error_message, long long total) {
    Value out = Value::object();
    out["success"] = success;
    out["error_message"] = error_message;
    if (total >= 0) out["total"] = total;
    return out;
}

}  // namespace zanth_tessel::indexer::graph
