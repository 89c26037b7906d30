#pragma once
// SqlConnection: the little a property-graph store needs of a SQL database. Statements are
// written with numbered parameters ($1, $2, ... in order of first use); values are always bound,
// never spliced. Result cells come back as text or raw bytes (BLOB/BYTEA), or nullopt for NULL.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zanth_datastore {

struct SqlBlob {
    std::string bytes;
};

enum class SqlDialect { sqlite, postgres };

using SqlParam = std::variant<std::nullptr_t, std::string, std::int64_t, SqlBlob>;
using SqlRow = std::vector<std::optional<std::string>>;

class SqlConnection {
public:
    virtual ~SqlConnection() = default;
    // Runs statements without parameters (the schema), separated by ";".
    virtual void execute_script(const std::string& sql) = 0;
    // Runs one statement and returns its rows.
    virtual std::vector<SqlRow> query(const std::string& sql, const std::vector<SqlParam>& params = {}) = 0;
    virtual void begin() = 0;
    virtual void commit() = 0;
    // Never throws: a failed rollback leaves the connection's own recovery to the server.
    virtual void rollback() noexcept = 0;
    // Whether the last failed statement failed for a reason that running its transaction again
    // may cure: a deadlock with another transaction, a serialisation failure.
    virtual bool last_failure_transient() const { return false; }
    // Which SQL the schema is written in (column types, ALTER TABLE forms).
    virtual SqlDialect dialect() const = 0;
    // Names the database in error messages (a path, or host and database without credentials).
    virtual const std::string& source() const = 0;
};

}  // namespace zanth_datastore
