#pragma once
// TransformComponent: one step run over the nodes handed to a property-graph index, such as a
// path extractor. Language-model steps count their extractions and the ones that failed, so the
// index can tell a call in which every extraction failed.
#include <cstddef>
#include <string>
#include <vector>

#include "platform/zanth_datastore/graph_data_store/text_node.hpp"

namespace zanth_datastore {

struct TransformReport {
    std::size_t extractions = 0;
    std::vector<std::string> failures;  // one message per failed extraction, in node order
};

class TransformComponent {
public:
    virtual ~TransformComponent() = default;
    virtual std::string class_name() const = 0;
    // Adds what the step finds to each node. An error that ends the step reaches the caller.
    virtual void transform(std::vector<TextNode>& nodes, TransformReport& report) const = 0;
};

}  // namespace zanth_datastore
