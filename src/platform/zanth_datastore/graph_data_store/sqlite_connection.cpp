/*
 * Runs SQL on one SQLite handle through the function table from sqlite_library(). A query finds or
 * prepares its statement, binds the parameters, steps through the rows and copies them out as
 * strings, while a guard resets the statement on the way out. Statements stay cached until the
 * destructor finalizes them, ahead of closing the handle. The handle is opened without SQLite's
 * own mutex, so two threads must not use one connection at the same time.
 */
#include "platform/zanth_datastore/graph_data_store/sqlite_connection.hpp"

#include "platform/zanth_datastore/graph_data_store/sqlite_library.hpp"
#include "support/errors.hpp"

namespace zanth_datastore {

namespace {

// "$1" -> "?1": SQLite's numbered parameters.
std::string to_sqlite(const std::string& sql) {
    // Only the marker changes, so "$12" becomes "?12" and the length stays the same. Quoted text
    // is not skipped, so SQL passed here must keep "$" followed by a digit out of its literals.
    std::string out = sql;
    for (std::size_t i = 0; i + 1 < out.size(); ++i)
        if (out[i] == '$' && out[i + 1] >= '0' && out[i + 1] <= '9') out[i] = '?';
    return out;
}

}  // namespace

SqliteConnection::SqliteConnection(std::string path, int busy_timeout_ms) : path_(std::move(path)) {
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    const int rc = sqlite_library().open_v2(path_.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open can still leave a handle that has to be closed. The message belongs to
        // that handle, so it is copied first.
        std::string message = db_ ? sqlite_library().errmsg(db_) : sqlite_library().errstr(rc);
        sqlite_library().close_v2(db_);
        db_ = nullptr;
        throw zanth_tessel::RuntimeError("sqlite " + path_ + ": " + message);
    }
    sqlite_library().busy_timeout(db_, busy_timeout_ms);
    // A file that is not a database fails here, at once, with SQLite's own words.
    try {
        execute_script("PRAGMA foreign_keys = OFF; PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL");
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the handle must
        // be closed here.
        sqlite_library().close_v2(db_);
        db_ = nullptr;
        throw;
    }
}

SqliteConnection::~SqliteConnection() {
    for (auto& [sql, stmt] : statements_) sqlite_library().finalize(stmt);
    sqlite_library().close_v2(db_);
}

void SqliteConnection::fail(int code) const {
    // errmsg tells of the most recent call on the handle, so fail() has to come before any other
    // call on it.
    const char* message = db_ ? sqlite_library().errmsg(db_) : sqlite_library().errstr(code);
    throw zanth_tessel::RuntimeError("sqlite " + path_ + ": " + message);
}

void SqliteConnection::execute_script(const std::string& sql) {
    char* error = nullptr;
    // exec stops at the first failing statement; outside a transaction, the ones before it keep
    // their effect. The SQL goes in untranslated, without parameters.
    const int rc = sqlite_library().exec(db_, sql.c_str(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        std::string message = error ? error : sqlite_library().errstr(rc);
        sqlite_library().free(error);
        throw zanth_tessel::RuntimeError("sqlite " + path_ + ": " + message);
    }
}

sqlite3_stmt* SqliteConnection::prepared(const std::string& sql) {
    auto found = statements_.find(sql);
    if (found != statements_.end()) return found->second;
    sqlite3_stmt* stmt = nullptr;
    const std::string text = to_sqlite(sql);
    const int rc = sqlite_library().prepare_v3(db_, text.c_str(), static_cast<int>(text.size()),
                                               SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) fail(rc);
    // The key is the text before translation, the same one query() looks up. Nothing is evicted,
    // so changing values belong in parameters, not in the SQL.
    statements_.emplace(sql, stmt);
    return stmt;
}

std::vector<SqlRow> SqliteConnection::query(const std::string& sql, const std::vector<SqlParam>& params) {
    sqlite3_stmt* stmt = prepared(sql);
    // Resets on errors too: a statement left halfway would hold its read open, and its
    // SQLITE_STATIC bindings point into `params`, which SQLite does not copy.
    struct Reset {
        sqlite3_stmt* s;
        ~Reset() {
            sqlite_library().reset(s);
            sqlite_library().clear_bindings(s);
        }
    } reset{stmt};
    for (std::size_t i = 0; i < params.size(); ++i) {
        // SQLite numbers parameters from 1, so params[0] fills "?1".
        const int index = static_cast<int>(i + 1);
        int rc = SQLITE_OK;
        const SqlParam& p = params[i];
        if (std::holds_alternative<std::nullptr_t>(p)) rc = sqlite_library().bind_null(stmt, index);
        else if (auto* s = std::get_if<std::string>(&p))
            rc = sqlite_library().bind_text64(stmt, index, s->data(), s->size(), SQLITE_STATIC, SQLITE_UTF8);
        else if (auto* n = std::get_if<std::int64_t>(&p)) rc = sqlite_library().bind_int64(stmt, index, *n);
        else {
            const auto& b = std::get<SqlBlob>(p).bytes;
            rc = sqlite_library().bind_blob64(stmt, index, b.data(), b.size(), SQLITE_STATIC);
        }
        if (rc != SQLITE_OK) fail(rc);
    }
    std::vector<SqlRow> rows;
    for (;;) {
        const int rc = sqlite_library().step(stmt);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) fail(rc);
        const int columns = sqlite_library().column_count(stmt);
        SqlRow row;
        row.reserve(static_cast<std::size_t>(columns));
        for (int c = 0; c < columns; ++c) {
            // The type is read before column_blob, which may convert the value and leave the type
            // undefined.
            if (sqlite_library().column_type(stmt, c) == SQLITE_NULL) {
                row.emplace_back(std::nullopt);
                continue;
            }
            // Numbers arrive as text, so an integer 42 becomes "42". The pointer holds only until
            // the next step, hence the copy.
            const void* data = sqlite_library().column_blob(stmt, c);
            const int size = sqlite_library().column_bytes(stmt, c);
            // An empty value may come with a null pointer; it becomes "", distinct from the
            // nullopt of SQL NULL.
            row.emplace_back(size > 0 ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size)) : std::string());
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// IMMEDIATE takes the write lock at the start, so waiting for another writer happens here and not
// halfway through the work.
void SqliteConnection::begin() { query("BEGIN IMMEDIATE"); }
void SqliteConnection::commit() { query("COMMIT"); }
void SqliteConnection::rollback() noexcept {
    // SQLite may have rolled back by itself after an error, and then autocommit is on again and
    // there is nothing to undo. exec is called directly because query() can throw.
    if (sqlite_library().get_autocommit(db_) == 0) sqlite_library().exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

}  // namespace zanth_datastore
