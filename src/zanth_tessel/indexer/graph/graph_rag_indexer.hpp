#pragma once
// BaseGraphRAGIndexer: the indexer contract plus resolve_entities(), base of the graph indexers.
// An operation a graph store cannot serve throws NotImplementedError
// "<operation>() is not yet implemented for <class>." before it touches the store.
#include <string>

#include "zanth_tessel/indexer/base_indexer.hpp"

namespace zanth_tessel::indexer::graph {

class BaseGraphRAGIndexer : public BaseIndexer {
public:
    // The base body throws NotImplementedError with an empty message.
    virtual void resolve_entities() = 0;

protected:
    [[noreturn]] void not_implemented(const char* operation) const;
    // {"success", "error_message"} and, when `total` >= 0, "total".
    static Value response(bool success, const std::string& error_message, long long total = -1);
};

}  // namespace zanth_tessel::indexer::graph
