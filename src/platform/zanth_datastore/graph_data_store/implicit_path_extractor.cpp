/*
 * Appends one relation per existing link to the node's own `kg_relations`, each with the node's
 * metadata; two links give two relations, and a second run adds them again.
 */
#include "platform/zanth_datastore/graph_data_store/implicit_path_extractor.hpp"

namespace zanth_datastore {

void ImplicitPathExtractor::transform(std::vector<TextNode>& nodes, TransformReport&) const {
    for (TextNode& node : nodes)
        for (const NodeRelationship& link : node.relationships) {
            GraphRelation relation;
            relation.source = node.id_;
            relation.target = link.node_id;
            relation.label = link.kind;
            relation.properties = node.metadata;
            node.kg_relations.push_back(std::move(relation));
        }
}

}  // namespace zanth_datastore
