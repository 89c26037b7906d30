#pragma once
// SqliteConnection: one SQLite database file. Writers wait up to `busy_timeout_ms` for a lock
// held by another connection, then fail with "database is locked". Errors are RuntimeError
// "sqlite <path>: <SQLite's message>". Prepared statements are kept per connection.
#include <map>
#include <memory>

#include "platform/zanth_datastore/graph_data_store/sql_connection.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace zanth_datastore {

class SqliteConnection : public SqlConnection {
public:
    explicit SqliteConnection(std::string path, int busy_timeout_ms = 5000);
    ~SqliteConnection() override;
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    void execute_script(const std::string& sql) override;
    std::vector<SqlRow> query(const std::string& sql, const std::vector<SqlParam>& params = {}) override;
    void begin() override;
    void commit() override;
    void rollback() noexcept override;
    SqlDialect dialect() const override { return SqlDialect::sqlite; }
    const std::string& source() const override { return path_; }

private:
    [[noreturn]] void fail(int code) const;
    sqlite3_stmt* prepared(const std::string& sql);

    std::string path_;
    sqlite3* db_ = nullptr;
    std::map<std::string, sqlite3_stmt*> statements_;
};

}  // namespace zanth_datastore
