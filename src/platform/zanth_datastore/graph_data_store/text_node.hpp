#pragma once
// TextNode: one chunk on its way into a property-graph index. The extractors add what they find
// (kg_nodes, kg_relations); the index writes the node, its entities and relations in one go.
#include <string>
#include <vector>

#include "platform/zanth_datastore/graph_data_store/property_graph_store.hpp"
#include "support/value.hpp"

namespace zanth_datastore {

// Which metadata a node's content shows to the embedder or the model.
enum class MetadataMode { ALL, EMBED, LLM, NONE };

// A link of a node to another node ("SOURCE", "PREVIOUS", "NEXT", "PARENT", "CHILD").
struct NodeRelationship {
    std::string kind;
    std::string node_id;
};

struct TextNode {
    std::string id_;
    std::string text;
    zanth_tessel::Value metadata = zanth_tessel::Value::object();
    MetadataMode metadata_mode = MetadataMode::EMBED;
    std::vector<NodeRelationship> relationships;

    std::vector<GraphEntity> kg_nodes;
    std::vector<GraphRelation> kg_relations;
};

}  // namespace zanth_datastore
