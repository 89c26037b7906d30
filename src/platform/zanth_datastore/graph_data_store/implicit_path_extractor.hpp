#pragma once
// ImplicitPathExtractor: turns the links a node already has to other nodes (previous, next,
// parent, child, source) into relations labelled with the link's kind. No model call.
#include "platform/zanth_datastore/graph_data_store/transform_component.hpp"

namespace zanth_datastore {

class ImplicitPathExtractor : public TransformComponent {
public:
    std::string class_name() const override { return "ImplicitPathExtractor"; }
    void transform(std::vector<TextNode>& nodes, TransformReport& report) const override;
};

}  // namespace zanth_datastore
