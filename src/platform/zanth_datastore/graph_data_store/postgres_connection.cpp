#include "platform/zanth_datastore/graph_data_store/postgres_connection.hpp"

#include <libpq-fe.h>

#include <memory>

#include "support/errors.hpp"

namespace zanth_datastore {

namespace {

constexpr Oid kByteaOid = 17;

using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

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
    for (int i = 2; i + 1 < length; i += 2) out.push_back(static_cast<char>(hex(text[i]) * 16 + hex(text[i + 1])));
    return out;
}

}  // namespace

PostgresConnection::PostgresConnection(const std::string& conninfo, int connect_timeout_seconds) {
    const std::string timeout = std::to_string(connect_timeout_seconds);
    const char* keys[] = {"dbname", "connect_timeout", "client_encoding", nullptr};
    const char* values[] = {conninfo.c_str(), timeout.c_str(), "UTF8", nullptr};
    conn_ = PQconnectdbParams(keys, values, 1);
    if (conn_ == nullptr) throw zanth_tessel::RuntimeError("postgresql: out of memory");
    const char* host = PQhost(conn_);
    const char* port = PQport(conn_);
    const char* db = PQdb(conn_);
    source_ = std::string(host ? host : "") + ":" + (port ? port : "") + "/" + (db ? db : "");
    if (PQstatus(conn_) != CONNECTION_OK) {
        std::string message = trimmed(PQerrorMessage(conn_));
        PQfinish(conn_);
        conn_ = nullptr;
        throw zanth_tessel::RuntimeError("postgresql " + source_ + ": " + message);
    }
    query("SET client_min_messages = warning");
}

PostgresConnection::~PostgresConnection() {
    if (conn_) PQfinish(conn_);
}

void PostgresConnection::execute_script(const std::string& sql) {
    Result result(PQexec(conn_, sql.c_str()), &PQclear);
    const auto status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throw zanth_tessel::RuntimeError("postgresql " + source_ + ": " + trimmed(PQerrorMessage(conn_)));
}

std::vector<SqlRow> PostgresConnection::query(const std::string& sql, const std::vector<SqlParam>& params) {
    std::vector<std::string> texts(params.size());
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
            texts[i] = std::to_string(*n);
            values[i] = texts[i].c_str();
        } else if (auto* b = std::get_if<SqlBlob>(&p)) {
            values[i] = b->bytes.data();
            lengths[i] = static_cast<int>(b->bytes.size());
            formats[i] = 1;
        }
    }
    Result result(PQexecParams(conn_, sql.c_str(), static_cast<int>(params.size()), nullptr, values.data(),
                               lengths.data(), formats.data(), 0),
                  &PQclear);
    const auto status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throw zanth_tessel::RuntimeError("postgresql " + source_ + ": " + trimmed(PQerrorMessage(conn_)));
    std::vector<SqlRow> rows;
    const int n = PQntuples(result.get()), columns = PQnfields(result.get());
    rows.reserve(static_cast<std::size_t>(n));
    for (int r = 0; r < n; ++r) {
        SqlRow row;
        for (int c = 0; c < columns; ++c) {
            if (PQgetisnull(result.get(), r, c)) {
                row.emplace_back(std::nullopt);
                continue;
            }
            const char* text = PQgetvalue(result.get(), r, c);
            const int length = PQgetlength(result.get(), r, c);
            row.emplace_back(PQftype(result.get(), c) == kByteaOid ? unhex(text, length)
                                                                   : std::string(text, static_cast<std::size_t>(length)));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

void PostgresConnection::rollback() noexcept {
    if (conn_ && PQtransactionStatus(conn_) != PQTRANS_IDLE) PQclear(PQexec(conn_, "ROLLBACK"));
}

}  // namespace zanth_datastore
