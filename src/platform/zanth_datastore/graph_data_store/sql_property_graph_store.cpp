/*
 * Keeps the property graph in SQL tables, with one code path for SQLite and Postgres apart from
 * the schema and the file lock. Public methods open a transaction through in_transaction and do
 * their work in row helpers, which expect that transaction to be open already. Chunks own their
 * relations and mentions, while entities are shared between chunks and live as long as some
 * mention names them, so writes and deletions end with a sweep. The connection is shared and
 * guarded by one mutex. ensure_schema has to run before the other calls, and the two open
 * functions at the end see to that.
 */
#include "platform/zanth_datastore/graph_data_store/sql_property_graph_store.hpp"

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/zanth_datastore/graph_data_store/postgres_connection.hpp"
#include "platform/zanth_datastore/graph_data_store/sqlite_connection.hpp"
#include "support/errors.hpp"
#include "support/json.hpp"

namespace zanth_datastore {

using zanth_tessel::Value;

namespace {

// BLOB_TYPE is a placeholder that ensure_schema replaces with the dialect's type. The namespace
// leads every primary key except the counter's, which all namespaces share. Relations have no key,
// so a chunk may hold the same relation twice, while a mention exists once for each chunk and
// entity.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS zt_graph_chunks (ns TEXT NOT NULL, id TEXT NOT NULL, text TEXT NOT NULL, "
    "document_id TEXT NOT NULL, metadata TEXT NOT NULL, PRIMARY KEY (ns, id));"
    "CREATE INDEX IF NOT EXISTS zt_graph_chunks_document ON zt_graph_chunks (ns, document_id);"
    "CREATE TABLE IF NOT EXISTS zt_graph_entities (ns TEXT NOT NULL, name TEXT NOT NULL, label TEXT NOT NULL, "
    "description TEXT NOT NULL, embedding BLOB_TYPE, properties TEXT NOT NULL DEFAULT '{}', PRIMARY KEY (ns, name));"
    "CREATE TABLE IF NOT EXISTS zt_graph_relations (ns TEXT NOT NULL, chunk_id TEXT NOT NULL, source TEXT NOT NULL, "
    "target TEXT NOT NULL, label TEXT NOT NULL, description TEXT NOT NULL, properties TEXT NOT NULL DEFAULT '{}');"
    "CREATE INDEX IF NOT EXISTS zt_graph_relations_chunk ON zt_graph_relations (ns, chunk_id);"
    "CREATE TABLE IF NOT EXISTS zt_graph_mentions (ns TEXT NOT NULL, chunk_id TEXT NOT NULL, entity TEXT NOT NULL, "
    "PRIMARY KEY (ns, chunk_id, entity));"
    "CREATE INDEX IF NOT EXISTS zt_graph_mentions_entity ON zt_graph_mentions (ns, entity);"
    "CREATE TABLE IF NOT EXISTS zt_graph_file_chunks (ns TEXT NOT NULL, file_id TEXT NOT NULL, "
    "chunk_id TEXT NOT NULL, position BIGINT NOT NULL, PRIMARY KEY (ns, file_id, chunk_id));"
    "CREATE INDEX IF NOT EXISTS zt_graph_file_chunks_chunk ON zt_graph_file_chunks (ns, chunk_id);"
    // The stamp of each file's stored version, and the one counter the stamps come from.
    "CREATE TABLE IF NOT EXISTS zt_graph_file_versions (ns TEXT NOT NULL, file_id TEXT NOT NULL, "
    "started BIGINT NOT NULL, PRIMARY KEY (ns, file_id));"
    "CREATE TABLE IF NOT EXISTS zt_graph_version_counter (id INTEGER PRIMARY KEY, value BIGINT NOT NULL)";

// Tries of a transaction that meets a deadlock or a serialisation failure.
constexpr int kTransactionTries = 8;

// Stores the floats as their raw memory, so a vector of three takes 12 bytes in the byte order of
// the machine that wrote it; decode reads it back the same way.
SqlBlob encode(const std::vector<float>& v) {
    SqlBlob blob;
    blob.bytes.resize(v.size() * sizeof(float));
    if (!v.empty()) std::memcpy(blob.bytes.data(), v.data(), blob.bytes.size());
    return blob;
}

// NULL, or a length that is no whole number of floats, gives an empty vector, which callers read
// as "no embedding": 12 bytes give three floats, 10 bytes give none.
std::vector<float> decode(const std::optional<std::string>& bytes) {
    std::vector<float> v;
    if (!bytes || bytes->size() % sizeof(float) != 0) return v;
    v.resize(bytes->size() / sizeof(float));
    if (!v.empty()) std::memcpy(v.data(), bytes->data(), bytes->size());
    return v;
}

std::string text(const std::optional<std::string>& cell) { return cell.value_or(""); }

Value properties(const std::optional<std::string>& cell) {
    return cell && !cell->empty() ? Value::parse(*cell) : Value::object();
}

}  // namespace

// Sums in double to limit rounding over long vectors. For (1, 0) and (1, 1) the dot product is 1
// and the norms are 1 and about 1.414, which gives about 0.707.
double cosine_similarity(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size() || a.empty()) return 0.0;
    double dot = 0, na = 0, nb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += double(a[i]) * b[i];
        na += double(a[i]) * a[i];
        nb += double(b[i]) * b[i];
    }
    // A zero vector has no direction, and the division below would give NaN.
    if (na == 0 || nb == 0) return 0.0;
    return dot / (std::sqrt(na) * std::sqrt(nb));
}

SqlPropertyGraphStore::SqlPropertyGraphStore(std::unique_ptr<SqlConnection> connection, std::string name_space)
    : connection_(std::move(connection)), ns_(std::move(name_space)) {
    if (!connection_) throw zanth_tessel::ValueError("SqlPropertyGraphStore needs a connection");
}

// Runs `work` between begin and commit and returns its result. `work` can run up to
// kTransactionTries times, so it must build its result from scratch and leave nothing behind
// outside the database. It may call the row helpers but not the public methods, which would begin
// a second transaction inside this one. The return type is deduced, so this definition has to
// stand above its first use.
template <class Work>
auto SqlPropertyGraphStore::in_transaction(Work&& work) {
    std::lock_guard lock(mutex_);
    for (int attempt = 1;; ++attempt) {
        try {
            connection_->begin();
            if constexpr (std::is_void_v<decltype(work())>) {
                work();
                connection_->commit();
                return;
            } else {
                auto result = work();
                connection_->commit();
                return result;
            }
        } catch (...) {
            // Asked before the rollback, which is itself a further operation on the connection. A
            // failed commit arrives here too. Tries one to seven may be repeated, with pauses of 5
            // to 35 ms during which the mutex stays held; the eighth failure is passed on.
            const bool again = connection_->last_failure_transient() && attempt < kTransactionTries;
            connection_->rollback();
            if (!again) throw;
        }
        // The server has ended the other transaction's wait or this one's; a short pause, longer
        // each time, lets the other finish first.
        std::this_thread::sleep_for(std::chrono::milliseconds(5 * attempt));
    }
}

void SqlPropertyGraphStore::ensure_schema() {
    std::lock_guard lock(mutex_);
    std::string schema = kSchema;
    const bool postgres = connection_->dialect() == SqlDialect::postgres;
    const std::string blob = postgres ? "BYTEA" : "BLOB";
    // Replaces the first match only, which is enough because the placeholder occurs once; 9 is its
    // length.
    schema.replace(schema.find("BLOB_TYPE"), 9, blob);
    if (postgres) {
        // CREATE ... IF NOT EXISTS is not safe against another session creating the same table
        // at once (a unique violation in the catalogue): writers take a lock of the database in
        // turn, held until their transaction ends, and the later ones find the tables made.
        connection_->begin();
        try {
            // Has to be the first statement of the transaction, so that the table creation and the
            // column check both run under the lock.
            connection_->query("SELECT pg_advisory_xact_lock(hashtext('zt_graph_schema'))");
            connection_->execute_script(schema);
            add_properties_columns();
            connection_->commit();
        } catch (...) {
            connection_->rollback();
            throw;
        }
        return;
    }
    connection_->execute_script(schema);
    add_properties_columns();
}

void SqlPropertyGraphStore::add_properties_columns() {
    const bool postgres = connection_->dialect() == SqlDialect::postgres;
    // Tables made before entities and relations had properties gain the column.
    for (const char* table : {"zt_graph_entities", "zt_graph_relations"}) {
        // The default fills rows that exist already, which a NOT NULL column needs. A table name
        // cannot be bound as a parameter here, so it is spliced from the fixed list above.
        const std::string add = std::string("ALTER TABLE ") + table + " ADD COLUMN " + (postgres ? "IF NOT EXISTS " : "") +
                                "properties TEXT NOT NULL DEFAULT '{}'";
        if (postgres) {
            // SQLite has no IF NOT EXISTS for ADD COLUMN, so the other branch looks the column up
            // first.
            connection_->execute_script(add);
        } else if (connection_->query("SELECT 1 FROM pragma_table_info($1) WHERE name = 'properties'", {std::string(table)})
                       .empty()) {
            connection_->execute_script(add);
        }
    }
}

void SqlPropertyGraphStore::upsert(const std::vector<ChunkGraph>& graphs) {
    in_transaction([&] { upsert_rows(graphs); });
}

void SqlPropertyGraphStore::link_file(const std::string& file_id, const std::vector<std::string>& chunk_ids) {
    in_transaction([&] { link_rows(file_id, chunk_ids); });
}

void SqlPropertyGraphStore::upsert_linked(const std::vector<ChunkGraph>& graphs, const FileLink& link) {
    in_transaction([&] {
        upsert_rows(graphs);
        link_rows(link.file_id, link.chunk_ids);
    });
}

// Needs an open transaction. Graphs are written in order, so if a chunk id occurs twice, the later
// graph replaces the text, relations and mentions of the earlier one.
void SqlPropertyGraphStore::upsert_rows(const std::vector<ChunkGraph>& graphs) {
    for (const ChunkGraph& g : graphs) {
        const GraphChunk& c = g.chunk;
        connection_->query(
            "INSERT INTO zt_graph_chunks (ns, id, text, document_id, metadata) VALUES ($1, $2, $3, $4, $5) "
            "ON CONFLICT (ns, id) DO UPDATE SET text = excluded.text, document_id = excluded.document_id, "
            "metadata = excluded.metadata",
            {ns_, c.id, c.text, c.document_id, zanth_tessel::json::dumps(c.metadata)});
        // Relations have no key to conflict on, so without this deletion a second write of the
        // chunk would add its relations again. For a new chunk it deletes nothing.
        connection_->query("DELETE FROM zt_graph_relations WHERE ns = $1 AND chunk_id = $2", {ns_, c.id});
        connection_->query("DELETE FROM zt_graph_mentions WHERE ns = $1 AND chunk_id = $2", {ns_, c.id});
        for (const GraphEntity& e : g.entities) {
            // No embedding is written as NULL, not as an empty blob, because COALESCE below passes
            // over NULL only. A stored NULL thus takes the new vector, and a stored vector stays
            // whatever comes in.
            SqlParam embedding = e.embedding.empty() ? SqlParam(nullptr) : SqlParam(encode(e.embedding));
            connection_->query(
                "INSERT INTO zt_graph_entities (ns, name, label, description, embedding, properties) "
                "VALUES ($1, $2, $3, $4, $5, $6) "
                "ON CONFLICT (ns, name) DO UPDATE SET embedding = COALESCE(zt_graph_entities.embedding, "
                "excluded.embedding)",
                {ns_, e.name, e.label, e.description, embedding, zanth_tessel::json::dumps(e.properties)});
            // An entity listed twice in one chunk conflicts on the second insert and keeps its
            // single mention.
            connection_->query(
                "INSERT INTO zt_graph_mentions (ns, chunk_id, entity) VALUES ($1, $2, $3) ON CONFLICT DO NOTHING",
                {ns_, c.id, e.name});
        }
        for (const GraphRelation& r : g.relations)
            connection_->query(
                "INSERT INTO zt_graph_relations (ns, chunk_id, source, target, label, description, properties) "
                "VALUES ($1, $2, $3, $4, $5, $6, $7)",
                {ns_, c.id, r.source, r.target, r.label, r.description, zanth_tessel::json::dumps(r.properties)});
    }
    // Runs once, after all mentions are in. An entity whose old mention was deleted above but
    // which is mentioned again survives with its label, description and embedding.
    sweep_orphans();
}

// Appends to the file's link order. With a at 0 and b at 1, linking [b, c] starts at 2: b
// conflicts and stays at 1, and c gets 3. Gaps do no harm, since positions are used for sorting
// only.
void SqlPropertyGraphStore::link_rows(const std::string& file_id, const std::vector<std::string>& chunk_ids) {
    std::int64_t position = 0;
    auto rows = connection_->query(
        "SELECT COALESCE(MAX(position), -1) FROM zt_graph_file_chunks WHERE ns = $1 AND file_id = $2", {ns_, file_id});
    // The query yields -1 for a file without links, so its first link gets position 0.
    if (!rows.empty() && rows[0][0]) position = std::stoll(*rows[0][0]) + 1;
    for (const std::string& id : chunk_ids)
        connection_->query(
            "INSERT INTO zt_graph_file_chunks (ns, file_id, chunk_id, position) VALUES ($1, $2, $3, $4) "
            "ON CONFLICT DO NOTHING",
            {ns_, file_id, id, position++});
}

// Returns 1 if the chunk was stored and 0 if not, by counting the rows that RETURNING gives back.
// It does not remove orphaned entities; the caller sweeps once after its last chunk.
std::size_t SqlPropertyGraphStore::delete_chunk_rows(const std::string& chunk_id) {
    connection_->query("DELETE FROM zt_graph_relations WHERE ns = $1 AND chunk_id = $2", {ns_, chunk_id});
    connection_->query("DELETE FROM zt_graph_mentions WHERE ns = $1 AND chunk_id = $2", {ns_, chunk_id});
    connection_->query("DELETE FROM zt_graph_file_chunks WHERE ns = $1 AND chunk_id = $2", {ns_, chunk_id});
    return connection_->query("DELETE FROM zt_graph_chunks WHERE ns = $1 AND id = $2 RETURNING id", {ns_, chunk_id})
        .size();
}

// Covers the whole namespace, not just the entities of the chunks at hand, so it must run after
// the mentions of the current write are complete.
void SqlPropertyGraphStore::sweep_orphans() {
    connection_->query(
        "DELETE FROM zt_graph_entities WHERE ns = $1 AND NOT EXISTS (SELECT 1 FROM zt_graph_mentions m "
        "WHERE m.ns = $1 AND m.entity = zt_graph_entities.name)",
        {ns_});
}

// An id that is unknown or given a second time adds 0 to the count. The counter lives inside the
// lambda so that a repeated try starts from zero.
std::size_t SqlPropertyGraphStore::delete_chunks(const std::vector<std::string>& chunk_ids) {
    return in_transaction([&] {
        std::size_t deleted = 0;
        for (const std::string& id : chunk_ids) deleted += delete_chunk_rows(id);
        sweep_orphans();
        return deleted;
    });
}

std::size_t SqlPropertyGraphStore::delete_file(const std::string& file_id) {
    // Chunks written without a document id hold "": an empty id would reach all of them.
    if (file_id.empty()) throw zanth_tessel::ValueError("file_id must be a non-empty string");
    return in_transaction([&] {
        // The file's row in the version table is not deleted, so a later replace with a stamp
        // below the stored one is still refused.
        lock_file(file_id);
        const std::size_t deleted = delete_file_rows(file_id);
        sweep_orphans();
        return deleted;
    });
}

// The first call inserts 1 and later ones add 1 to the same row. Increment and read are one
// statement, so two callers cannot get the same stamp.
std::int64_t SqlPropertyGraphStore::start_version() {
    return in_transaction([&] {
        auto rows = connection_->query(
            "INSERT INTO zt_graph_version_counter (id, value) VALUES (0, 1) ON CONFLICT (id) DO UPDATE SET value = "
            "zt_graph_version_counter.value + 1 RETURNING value");
        return static_cast<std::int64_t>(std::stoll(text(rows.at(0)[0])));
    });
}

// The lock lasts until the transaction ends, so it must be taken inside one and before the file's
// rows are read. Two files whose hashes collide merely wait for each other. SQLite lets one writer
// at a time into the database, so no lock by file is taken there.
void SqlPropertyGraphStore::lock_file(const std::string& file_id) {
    if (connection_->dialect() != SqlDialect::postgres) return;
    // At READ COMMITTED each statement sees what was committed when it began: once the lock is
    // held, the deletes below see every row the previous writer of the file committed.
    connection_->query("SELECT pg_advisory_xact_lock(hashtext($1), hashtext($2))", {ns_, file_id});
}

void SqlPropertyGraphStore::replace_file(const std::string& file_id, const std::vector<ChunkGraph>& graphs,
                                         const std::vector<std::string>& linked_ids, std::int64_t started) {
    if (file_id.empty()) throw zanth_tessel::ValueError("file_id must be a non-empty string");
    in_transaction([&] {
        lock_file(file_id);
        auto stored = connection_->query("SELECT started FROM zt_graph_file_versions WHERE ns = $1 AND file_id = $2",
                                         {ns_, file_id});
        // Only a strictly larger stored stamp refuses the write: with 7 stored, 5 throws, while 7
        // and 9 go on. The throw leaves the transaction before any row has changed.
        if (!stored.empty() && std::stoll(text(stored[0][0])) > started)
            throw zanth_tessel::RuntimeError("file_id '" + file_id +
                                             "' was indexed again by a later run while this one wrote; the later "
                                             "version is kept");
        // Has to come before the upsert, or it would delete the new chunks that carry this
        // document id. No sweep happens in between, so entities that both versions mention keep
        // their row and their embedding.
        delete_file_rows(file_id);
        upsert_rows(graphs);  // sweeps the entities no chunk mentions any more
        if (!linked_ids.empty()) link_rows(file_id, linked_ids);
        // Written even when `graphs` is empty, so that an older run cannot bring back the chunks
        // this one removed.
        connection_->query(
            "INSERT INTO zt_graph_file_versions (ns, file_id, started) VALUES ($1, $2, $3) ON CONFLICT (ns, file_id) "
            "DO UPDATE SET started = excluded.started",
            {ns_, file_id, started});
    });
}

// Finds the file's chunks both by link and by document id, since chunks may be written without
// links. The statements run in an order that keeps this subquery working: it reads the chunk and
// link tables, so rows there go after the relations and mentions. The caller has to sweep entities
// afterwards.
std::size_t SqlPropertyGraphStore::delete_file_rows(const std::string& file_id) {
    const std::string of_file =
        "(SELECT chunk_id FROM zt_graph_file_chunks WHERE ns = $1 AND file_id = $2 "
        "UNION SELECT id FROM zt_graph_chunks WHERE ns = $1 AND document_id = $2)";
    connection_->query("DELETE FROM zt_graph_relations WHERE ns = $1 AND chunk_id IN " + of_file, {ns_, file_id});
    connection_->query("DELETE FROM zt_graph_mentions WHERE ns = $1 AND chunk_id IN " + of_file, {ns_, file_id});
    const std::size_t deleted =
        connection_->query("DELETE FROM zt_graph_chunks WHERE ns = $1 AND id IN " + of_file + " RETURNING id",
                           {ns_, file_id})
            .size();
    // Removes the links of these chunks under every file id, so a chunk shared with another file
    // leaves no link there. It comes last because the statements above find chunks through these
    // rows.
    connection_->query(
        "DELETE FROM zt_graph_file_chunks WHERE ns = $1 AND chunk_id IN (SELECT chunk_id FROM "
        "zt_graph_file_chunks WHERE ns = $1 AND file_id = $2)",
        {ns_, file_id});
    return deleted;
}

// The result keeps the order of the input, and an id given twice is returned twice if it is
// stored.
std::vector<std::string> SqlPropertyGraphStore::existing_chunks(const std::vector<std::string>& chunk_ids) {
    return in_transaction([&] {
        std::vector<std::string> out;
        for (const std::string& id : chunk_ids)
            if (!connection_->query("SELECT 1 FROM zt_graph_chunks WHERE ns = $1 AND id = $2", {ns_, id}).empty())
                out.push_back(id);
        return out;
    });
}

std::vector<std::string> SqlPropertyGraphStore::file_chunks(const std::string& file_id) {
    return in_transaction([&] {
        std::vector<std::string> out;
        for (auto& row : connection_->query(
                 "SELECT chunk_id FROM zt_graph_file_chunks WHERE ns = $1 AND file_id = $2 ORDER BY position",
                 {ns_, file_id}))
            out.push_back(text(row[0]));
        return out;
    });
}

std::optional<GraphChunk> SqlPropertyGraphStore::get_chunk(const std::string& chunk_id) {
    // The return type is spelled out because the two returns have different types, which the
    // compiler could not deduce.
    return in_transaction([&]() -> std::optional<GraphChunk> {
        auto rows = connection_->query(
            "SELECT id, text, document_id, metadata FROM zt_graph_chunks WHERE ns = $1 AND id = $2", {ns_, chunk_id});
        if (rows.empty()) return std::nullopt;
        GraphChunk c{text(rows[0][0]), text(rows[0][1]), text(rows[0][2]), Value::parse(text(rows[0][3]))};
        return c;
    });
}

std::vector<GraphEntity> SqlPropertyGraphStore::entities() {
    return in_transaction([&] {
        std::vector<GraphEntity> out;
        for (auto& row : connection_->query(
                 "SELECT name, label, description, embedding, properties FROM zt_graph_entities WHERE ns = $1 "
                 "ORDER BY name",
                 {ns_}))
            out.push_back({text(row[0]), text(row[1]), text(row[2]), decode(row[3]), properties(row[4])});
        return out;
    });
}

std::vector<GraphRelation> SqlPropertyGraphStore::relations() {
    return in_transaction([&] {
        std::vector<GraphRelation> out;
        for (auto& row : connection_->query(
                 "SELECT source, target, label, description, properties FROM zt_graph_relations WHERE ns = $1 "
                 "ORDER BY source, label, target",
                 {ns_}))
            out.push_back({text(row[0]), text(row[1]), text(row[2]), text(row[3]), properties(row[4])});
        return out;
    });
}

// Scores every stored embedding in memory, so the cost grows with the number of entities. It opens
// no transaction itself: entities() does, and scoring runs after the mutex is released. An
// embedding whose length differs from the query's scores 0 but can still appear in the result.
std::vector<std::pair<std::string, double>> SqlPropertyGraphStore::similar_entities(const std::vector<float>& query,
                                                                                    std::size_t k) {
    std::vector<std::pair<std::string, double>> scored;
    for (const GraphEntity& e : entities())
        if (!e.embedding.empty()) scored.emplace_back(e.name, cosine_similarity(query, e.embedding));
    // A stable sort keeps equal scores in the name order that entities() returns. If A has 0.4 and
    // B and C have 0.9, k = 2 gives B, then C.
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (scored.size() > k) scored.resize(k);
    return scored;
}

GraphCounts SqlPropertyGraphStore::counts() {
    return in_transaction([&] {
        // The table name is spliced in because it cannot be bound; it comes only from the literals
        // below, whose order must match the fields of GraphCounts.
        auto count = [&](const char* table) {
            auto rows = connection_->query(std::string("SELECT COUNT(*) FROM ") + table + " WHERE ns = $1", {ns_});
            return static_cast<std::size_t>(std::stoull(text(rows[0][0])));
        };
        return GraphCounts{count("zt_graph_chunks"), count("zt_graph_entities"), count("zt_graph_relations"),
                           count("zt_graph_mentions"), count("zt_graph_file_chunks")};
    });
}

std::shared_ptr<SqlPropertyGraphStore> open_sqlite_graph_store(const std::string& path, const std::string& name_space,
                                                               int busy_timeout_ms) {
    auto store = std::make_shared<SqlPropertyGraphStore>(std::make_unique<SqliteConnection>(path, busy_timeout_ms),
                                                         name_space);
    // Runs before the store is handed out, so callers find the tables in place. If it throws, the
    // store and its connection are released.
    store->ensure_schema();
    return store;
}

std::shared_ptr<SqlPropertyGraphStore> open_postgres_graph_store(const std::string& conninfo,
                                                                 const std::string& name_space) {
    auto store = std::make_shared<SqlPropertyGraphStore>(std::make_unique<PostgresConnection>(conninfo), name_space);
    // Several processes may open the same database at once; the lock inside this call makes them
    // create the tables in turn.
    store->ensure_schema();
    return store;
}

}  // namespace zanth_datastore
