#pragma once
// PostgresConnection: one libpq connection. `conninfo` is a libpq connection string or URL
// (postgresql://user@host:port/db). Errors are RuntimeError "postgresql HOST:PORT/DB: <server
// message>": the password never appears. Blobs travel as BYTEA in binary form.
#include "platform/zanth_datastore/graph_data_store/sql_connection.hpp"

struct pg_conn;
struct pg_result;

namespace zanth_datastore {

class PostgresConnection : public SqlConnection {
public:
    explicit PostgresConnection(const std::string& conninfo, int connect_timeout_seconds = 10);
    ~PostgresConnection() override;
    PostgresConnection(const PostgresConnection&) = delete;
    PostgresConnection& operator=(const PostgresConnection&) = delete;

    void execute_script(const std::string& sql) override;
    std::vector<SqlRow> query(const std::string& sql, const std::vector<SqlParam>& params = {}) override;
    void begin() override { query("BEGIN"); }
    void commit() override { query("COMMIT"); }
    void rollback() noexcept override;
    SqlDialect dialect() const override { return SqlDialect::postgres; }
    const std::string& source() const override { return source_; }
    bool last_failure_transient() const override { return transient_; }

private:
    // The RuntimeError for a failed statement; notes whether it is one to try again.
    [[noreturn]] void fail(const pg_result* result);

    pg_conn* conn_ = nullptr;
    std::string source_;
    bool transient_ = false;
};

}  // namespace zanth_datastore
