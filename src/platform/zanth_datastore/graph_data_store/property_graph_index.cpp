/*
 * Turns text nodes into chunk graphs and hands them to the graph store. An insert takes a version
 * stamp if it has a document id, lets the extractors fill in entities and relations on the nodes,
 * moves each node into a ChunkGraph, adds missing embeddings, and ends with one store call. Model
 * work comes before that call, so a failure there leaves the stored graph as it was.
 */
#include "platform/zanth_datastore/graph_data_store/property_graph_index.hpp"

#include <unordered_map>

#include "platform/zanth_inference/base_em_invoker.hpp"
#include "support/errors.hpp"

namespace zanth_datastore {

using zanth_tessel::Value;

namespace {

// Properties that are not an object, such as null, are replaced by an empty one first; a source id
// already present is overwritten.
void set_source(Value& properties, const std::string& node_id) {
    if (!properties.is_object()) properties = Value::object();
    properties[PropertyGraphIndex::kTripletSourceKey] = node_id;
}

// One embedding call for the names of this insert that have none yet.
void embed_entities_once(zanth_inference::BaseEMInvoker& embedder, std::vector<ChunkGraph>& graphs) {
    // Maps a name to its place in `names`, which is also the place of its vector in the reply.
    // With entities A, B, A and no embeddings, `names` is [A, B] and both A entities get
    // vectors[0].
    std::unordered_map<std::string, std::size_t> index;
    std::vector<std::string> names;
    for (const auto& g : graphs)
        for (const auto& e : g.entities)
            if (e.embedding.empty() && index.emplace(e.name, names.size()).second) names.push_back(e.name);
    if (names.empty()) return;
    const auto vectors = embedder.embed(names);
    // Must precede the loop below, which indexes `vectors` by positions in `names`; a short reply
    // would be read past its end.
    if (vectors.size() != names.size()) throw zanth_tessel::RuntimeError("the embedder gave a wrong number of vectors");
    for (auto& g : graphs)
        for (auto& e : g.entities)
            if (e.embedding.empty()) e.embedding = vectors[index.at(e.name)];
}

}  // namespace

std::shared_ptr<PropertyGraphIndex> PropertyGraphIndex::from_existing(
    std::shared_ptr<LlamaIndexGraphRAGDataStore> property_graph_store, std::shared_ptr<zanth_inference::LMInvoker> llm,
    Extractors kg_extractors, std::shared_ptr<zanth_inference::BaseEMInvoker> embed_model, bool embed_kg_nodes,
    std::shared_ptr<BaseVectorCapability> vector_store, const zanth_tessel::Kwargs& kwargs) {
    for (const char* name :
         {"property_graph_store", "llm", "kg_extractors", "embed_model", "embed_kg_nodes", "vector_store"})
        if (kwargs.contains(name))
            throw zanth_tessel::TypeError(std::string("PropertyGraphIndex.from_existing() got multiple values for "
                                                      "keyword argument '") +
                                          name + "'");
    if (!property_graph_store) throw zanth_tessel::ValueError("PropertyGraphIndex needs a property graph store");
    // insert_nodes dereferences each extractor without a test, so a null one has to be refused
    // here.
    for (const auto& extractor : kg_extractors)
        if (!extractor) throw zanth_tessel::ValueError("kg_extractors holds a null extractor");
    std::shared_ptr<PropertyGraphIndex> index(new PropertyGraphIndex());
    index->store_ = std::move(property_graph_store);
    index->llm_ = std::move(llm);
    index->extractors_ = std::move(kg_extractors);
    index->embed_model_ = std::move(embed_model);
    index->embed_kg_nodes_ = embed_kg_nodes;
    index->vector_store_ = std::move(vector_store);
    index->kwargs_ = kwargs;
    return index;
}

void PropertyGraphIndex::insert_nodes(std::vector<TextNode> nodes, const std::optional<std::string>& document_id) const {
    // An empty list with a document id goes on: the replace then deletes the document's earlier
    // chunks and writes none.
    if (nodes.empty() && !document_id) return;
    // Of two writers of one document, the one that started last is kept.
    const std::int64_t started = document_id ? store_->graph().start_version() : 0;
    TransformReport report;
    for (const auto& extractor : extractors_) extractor->transform(nodes, report);
    // With three extractions, two failures still let the insert go on, and three throw the first.
    // The test for zero keeps a run without extractions from counting as failed.
    if (report.extractions > 0 && report.failures.size() == report.extractions)
        throw zanth_tessel::ValueError(report.failures.front());

    std::vector<ChunkGraph> graphs;
    graphs.reserve(nodes.size());
    for (TextNode& node : nodes) {
        ChunkGraph g;
        g.chunk.id = node.id_;
        g.chunk.text = std::move(node.text);
        const auto doc = node.metadata.find("document_id");
        if (doc != node.metadata.end() && doc->is_string()) g.chunk.document_id = doc->get<std::string>();
        g.chunk.metadata = std::move(node.metadata);
        for (GraphEntity& entity : node.kg_nodes) set_source(entity.properties, node.id_);
        for (GraphRelation& relation : node.kg_relations) set_source(relation.properties, node.id_);
        g.entities = std::move(node.kg_nodes);
        g.relations = std::move(node.kg_relations);
        graphs.push_back(std::move(g));
    }
    if (embed_kg_nodes_ && embed_model_) embed_entities_once(*embed_model_, graphs);
    // No links are passed, so a later replace finds these chunks by the document id stored in
    // them, which comes from node metadata and not from this argument.
    if (document_id) store_->graph().replace_file(*document_id, graphs, {}, started);
    else store_->graph().upsert(graphs);
}

}  // namespace zanth_datastore
