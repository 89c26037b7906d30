#pragma once
// SqlPropertyGraphStore: the property-graph store on a SQL database (SQLite or PostgreSQL share
// the schema and statements). Tables: zt_graph_chunks, zt_graph_entities (embedding as raw
// little-endian floats), zt_graph_relations, zt_graph_mentions (chunk -> entity) and
// zt_graph_file_chunks (file -> chunk), each keyed by namespace. Cosine similarity is computed
// here, not in SQL.
#include <memory>
#include <mutex>

#include "platform/zanth_datastore/graph_data_store/property_graph_store.hpp"
#include "platform/zanth_datastore/graph_data_store/sql_connection.hpp"

namespace zanth_datastore {

class SqlPropertyGraphStore : public PropertyGraphStore {
public:
    SqlPropertyGraphStore(std::unique_ptr<SqlConnection> connection, std::string name_space = "");

    void ensure_schema() override;
    void upsert(const std::vector<ChunkGraph>& graphs) override;
    void link_file(const std::string& file_id, const std::vector<std::string>& chunk_ids) override;
    void upsert_linked(const std::vector<ChunkGraph>& graphs, const FileLink& link) override;
    std::int64_t start_version() override;
    void replace_file(const std::string& file_id, const std::vector<ChunkGraph>& graphs,
                      const std::vector<std::string>& linked_ids, std::int64_t started) override;
    std::size_t delete_chunks(const std::vector<std::string>& chunk_ids) override;
    std::size_t delete_file(const std::string& file_id) override;
    std::vector<std::string> existing_chunks(const std::vector<std::string>& chunk_ids) override;
    std::vector<std::string> file_chunks(const std::string& file_id) override;
    std::optional<GraphChunk> get_chunk(const std::string& chunk_id) override;
    std::vector<GraphEntity> entities() override;
    std::vector<GraphRelation> relations() override;
    std::vector<std::pair<std::string, double>> similar_entities(const std::vector<float>& query,
                                                                 std::size_t k) override;
    GraphCounts counts() override;

    const std::string& name_space() const { return ns_; }
    const std::string& source() const { return connection_->source(); }

private:
    // Runs `work` in one transaction; any failure rolls back and reaches the caller. A deadlock or
    // a serialisation failure (another writer held rows this one needed) is tried again, a few
    // times.
    template <class Work>
    auto in_transaction(Work&& work);
    // The properties columns that tables made before them lack.
    void add_properties_columns();
    void upsert_rows(const std::vector<ChunkGraph>& graphs);
    void link_rows(const std::string& file_id, const std::vector<std::string>& chunk_ids);
    std::size_t delete_chunk_rows(const std::string& chunk_id);
    std::size_t delete_file_rows(const std::string& file_id);
    void sweep_orphans();
    // Waits, within the transaction, until no other writer of the file holds it (PostgreSQL; a
    // SQLite write transaction holds the whole database already).
    void lock_file(const std::string& file_id);

    std::mutex mutex_;
    std::unique_ptr<SqlConnection> connection_;
    std::string ns_;
};

// The store on a SQLite file (created when missing).
std::shared_ptr<SqlPropertyGraphStore> open_sqlite_graph_store(const std::string& path,
                                                               const std::string& name_space = "",
                                                               int busy_timeout_ms = 5000);
// The store on a PostgreSQL database (`conninfo`: a libpq URL or connection string).
std::shared_ptr<SqlPropertyGraphStore> open_postgres_graph_store(const std::string& conninfo,
                                                                 const std::string& name_space = "");

}  // namespace zanth_datastore
