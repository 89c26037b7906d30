/*
 * Runs SQL over one libpq connection and turns results into rows of optional strings. The
 * constructor connects and records the source name that error messages carry. Statements go out
 * through execute_script or, with parameters, through query; a refused one ends in fail, which
 * notes whether it is worth repeating and throws. Calls into libpq go through the table that
 * pq_library returns.
 */
#include "platform/zanth_datastore/graph_data_store/postgres_connection.hpp"

#include <memory>
#include <string_view>

#include "platform/zanth_datastore/graph_data_store/pq_library.hpp"
#include "support/errors.hpp"

namespace zanth_datastore {

namespace {

constexpr Oid kByteaOid = 17;

struct ResultDeleter {
    void operator()(PGresult* result) const { pq_library().clear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

std::string trimmed(const char* message) {
    std::string out = message ? message : "";
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// BYTEA's text output "\x0a1b..." as raw bytes.
std::string unhex(const char* text, int length) {
    std::string out;
    if (length < 2 || text[0] != '\\' || text[1] != 'x') return std::string(text, static_cast<std::size_t>(length));
    out.reserve(static_cast<std::size_t>(length - 2) / 2);
    // For \x0a1b the loop starts at 2, past the prefix: 0a gives 0*16+10 = 10 and 1b gives 1*16+11
    // = 27, so two bytes come out.
    for (int i = 2; i + 1 < length; i += 2) out.push_back(static_cast<char>(hex(text[i]) * 16 + hex(text[i + 1])));
    return out;
}

}  // namespace

PostgresConnection::PostgresConnection(const std::string& conninfo, int connect_timeout_seconds) {
    const PqLibrary& pq = pq_library();
    const std::string timeout = std::to_string(connect_timeout_seconds);
    // The 1 passed as the last argument lets `dbname` hold a whole connection string or URL. In
    // libpq later keys win, so this timeout and UTF8 override what the string says.
    const char* keys[] = {"dbname", "connect_timeout", "client_encoding", nullptr};
    const char* values[] = {conninfo.c_str(), timeout.c_str(), "UTF8", nullptr};
    conn_ = pq.connectdb_params(keys, values, 1);
    if (conn_ == nullptr) throw zanth_tessel::RuntimeError("postgresql: out of memory");
    // Read from libpq rather than from `conninfo`, which may hold a password, and before the
    // status check, since the message of a failed connect names the source too.
    const char* host = pq.host(conn_);
    const char* port = pq.port(conn_);
    const char* db = pq.db(conn_);
    source_ = std::string(host ? host : "") + ":" + (port ? port : "") + "/" + (db ? db : "");
    if (pq.status(conn_) != CONNECTION_OK) {
        // Copied before finish, which frees the buffer that error_message points into.
        std::string message = trimmed(pq.error_message(conn_));
        pq.finish(conn_);
        conn_ = nullptr;
        throw zanth_tessel::RuntimeError("postgresql " + source_ + ": " + message);
    }
    try {
        query("SET client_min_messages = warning");
    } catch (...) {
        pq.finish(conn_);  // the destructor does not run for a constructor that throws
        conn_ = nullptr;
        throw;
    }
}

PostgresConnection::~PostgresConnection() {
    if (conn_) pq_library().finish(conn_);  // loaded: the connection exists
}

void PostgresConnection::execute_script(const std::string& sql) {
    const PqLibrary& pq = pq_library();
    // PQexec accepts several statements in one string, which PQexecParams in query does not; the
    // result is that of the last one run.
    Result result(pq.exec(conn_, sql.c_str()));
    const auto status = result ? pq.result_status(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) fail(result.get());
}

void PostgresConnection::fail(const pg_result* result) {
    const PqLibrary& pq = pq_library();
    // Without a result there is no SQLSTATE, so such a failure is not marked transient.
    const char* state = result ? pq.result_error_field(result, PG_DIAG_SQLSTATE) : nullptr;
    // 40P01 deadlock_detected, 40001 serialization_failure.
    transient_ = state && (std::string_view(state) == "40P01" || std::string_view(state) == "40001");
    throw zanth_tessel::RuntimeError("postgresql " + source_ + ": " + trimmed(pq.error_message(conn_)));
}

std::vector<SqlRow> PostgresConnection::query(const std::string& sql, const std::vector<SqlParam>& params) {
    const PqLibrary& pq = pq_library();
    std::vector<std::string> texts(params.size());
    // Entries left null are sent as SQL NULL, which is what a parameter of none of the three kinds
    // below becomes.
    std::vector<const char*> values(params.size(), nullptr);
    std::vector<int> lengths(params.size(), 0), formats(params.size(), 0);
    for (std::size_t i = 0; i < params.size(); ++i) {
        const SqlParam& p = params[i];
        if (auto* s = std::get_if<std::string>(&p)) {
            // Text parameters travel as C strings: a NUL would cut the value short without a word.
            if (s->find('\0') != std::string::npos)
                throw zanth_tessel::RuntimeError("postgresql " + source_ + ": text values cannot hold a NUL byte");
            values[i] = s->c_str();
        } else if (auto* n = std::get_if<std::int64_t>(&p)) {
            // values[i] will point into texts[i], so `texts` is sized up front; growing it here
            // could move the strings and leave earlier pointers dangling.
            texts[i] = std::to_string(*n);
            values[i] = texts[i].c_str();
        } else if (auto* b = std::get_if<SqlBlob>(&p)) {
            values[i] = b->bytes.data();
            lengths[i] = static_cast<int>(b->bytes.size());
            // Format 1 is binary, the case in which libpq reads the length; text values end at
            // their NUL.
            formats[i] = 1;
        }
    }
    // The null type list leaves parameter types to the server. The final 0 asks for results as
    // text, which is why BYTEA columns arrive as hex and go through unhex.
    Result result(pq.exec_params(conn_, sql.c_str(), static_cast<int>(params.size()), nullptr, values.data(),
                               lengths.data(), formats.data(), 0));
    const auto status = result ? pq.result_status(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) fail(result.get());
    std::vector<SqlRow> rows;
    const int n = pq.ntuples(result.get()), columns = pq.nfields(result.get());
    rows.reserve(static_cast<std::size_t>(n));
    for (int r = 0; r < n; ++r) {
        SqlRow row;
        for (int c = 0; c < columns; ++c) {
            // PQgetvalue gives an empty string for NULL as well, so only this test tells the two
            // apart.
            if (pq.getisnull(result.get(), r, c)) {
                row.emplace_back(std::nullopt);
                continue;
            }
            const char* text = pq.getvalue(result.get(), r, c);
            const int length = pq.getlength(result.get(), r, c);
            row.emplace_back(pq.ftype(result.get(), c) == kByteaOid ? unhex(text, length)
                                                                   : std::string(text, static_cast<std::size_t>(length)));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

void PostgresConnection::rollback() noexcept {
    if (!conn_) return;
    const PqLibrary& pq = pq_library();  // loaded: the connection exists
    // A failed statement leaves its open transaction in a non-idle state, so that is rolled back
    // too; an idle connection has nothing to undo. The result is cleared unread, as a noexcept
    // method cannot throw the failure.
    if (pq.transaction_status(conn_) != PQTRANS_IDLE) pq.clear(pq.exec(conn_, "ROLLBACK"));
}

}  // namespace zanth_datastore
