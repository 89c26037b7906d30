#pragma once
// PropertyGraphStore: the knowledge graph that the graph data stores write. It holds chunks (text,
// document id, metadata), entities (a name, a label and a description, with an embedding),
// relations between entities (each written by one chunk), the links of chunks to the entities they
// mention and of files to their chunks. Labels and names are data: they are bound as parameters
// and never become part of a statement.
//
// Every call is one transaction: a call that fails leaves the graph as it was. A store serves any
// number of threads (calls are serialised on its connection). Each store works inside one
// namespace, so several indexes share one database without seeing each other's data.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "support/value.hpp"

namespace zanth_datastore {

struct GraphEntity {
    std::string name;
    std::string label;
    std::string description;
    std::vector<float> embedding;  // empty when none was computed
    // Properties of the writer (chunk metadata, "triplet_source_id"); kept from the first write.
    zanth_tessel::Value properties = zanth_tessel::Value::object();
};

struct GraphRelation {
    std::string source;
    std::string target;
    std::string label;
    std::string description;
    zanth_tessel::Value properties = zanth_tessel::Value::object();
};

struct GraphChunk {
    std::string id;
    std::string text;
    std::string document_id;
    zanth_tessel::Value metadata = zanth_tessel::Value::object();
};

// One chunk with what was extracted from it.
struct ChunkGraph {
    GraphChunk chunk;
    std::vector<GraphEntity> entities;
    std::vector<GraphRelation> relations;  // source and target name entities of this chunk
};

// A file and the chunk ids it is linked to.
struct FileLink {
    std::string file_id;
    std::vector<std::string> chunk_ids;
};

struct GraphCounts {
    std::size_t chunks = 0, entities = 0, relations = 0, mentions = 0, file_links = 0;
    bool operator==(const GraphCounts&) const = default;
};

class PropertyGraphStore {
public:
    virtual ~PropertyGraphStore() = default;

    // Creates the tables when they are missing; safe to call again.
    virtual void ensure_schema() = 0;
    // Writes every chunk with its entities, relations and mentions. A chunk id already stored is
    // replaced: its earlier relations and mentions go first. An entity already stored keeps its
    // label and description and gains the chunk's mention; its embedding is set if it had none.
    virtual void upsert(const std::vector<ChunkGraph>& graphs) = 0;
    // Links `file_id` to the chunks (chunks not stored are linked all the same: a later write
    // of them is then found by the file).
    virtual void link_file(const std::string& file_id, const std::vector<std::string>& chunk_ids) = 0;
    // upsert() and link_file() in one transaction: a failure, or a crash of the process, leaves
    // neither the chunks nor the links.
    virtual void upsert_linked(const std::vector<ChunkGraph>& graphs, const FileLink& link) = 0;
    // A stamp for a version of a file whose writing starts now: a stamp taken later is larger,
    // whichever process takes it.
    virtual std::int64_t start_version() = 0;
    // The file's version, replaced in one transaction: delete_file(file_id), then upsert(graphs)
    // and link_file(file_id, linked_ids) when `linked_ids` is not empty. Readers see the earlier
    // version until the new one is whole; a failure or a crash leaves the earlier one. Writers of
    // one file go one at a time; `started` (a stamp of `start_version`) orders them: a version
    // started before the stored one is not written (RuntimeError "file_id 'F' was indexed again
    // by a later run while this one wrote; the later version is kept"), so of two writers the one
    // that started last is kept, whichever commits last.
    virtual void replace_file(const std::string& file_id, const std::vector<ChunkGraph>& graphs,
                              const std::vector<std::string>& linked_ids, std::int64_t started) = 0;
    // Deletes the chunks, the relations they wrote, their mentions and file links, and every
    // entity no remaining chunk mentions. The number of chunks deleted.
    virtual std::size_t delete_chunks(const std::vector<std::string>& chunk_ids) = 0;
    // delete_chunks() of every chunk linked to `file_id` or written with it as document id, and
    // the file's links. An empty `file_id` is a ValueError: it would match every chunk written
    // without a document id.
    virtual std::size_t delete_file(const std::string& file_id) = 0;

    // The ids among `chunk_ids` that are stored.
    virtual std::vector<std::string> existing_chunks(const std::vector<std::string>& chunk_ids) = 0;
    // The chunk ids linked to `file_id`, in link order.
    virtual std::vector<std::string> file_chunks(const std::string& file_id) = 0;
    virtual std::optional<GraphChunk> get_chunk(const std::string& chunk_id) = 0;
    // Entities and relations by name, in name order (relations by source, label, target).
    virtual std::vector<GraphEntity> entities() = 0;
    virtual std::vector<GraphRelation> relations() = 0;
    // The `k` entities whose embeddings are closest to `query` by cosine similarity, best first.
    virtual std::vector<std::pair<std::string, double>> similar_entities(const std::vector<float>& query,
                                                                         std::size_t k) = 0;
    virtual GraphCounts counts() = 0;
};

// Cosine similarity of two vectors (0 when either is zero or their lengths differ).
double cosine_similarity(const std::vector<float>& a, const std::vector<float>& b);

}  // namespace zanth_datastore
