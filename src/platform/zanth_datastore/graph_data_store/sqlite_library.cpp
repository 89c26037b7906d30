/*
 * Fills a table of SQLite function pointers from the shared library, once per process, and hands
 * out a reference to it. The SQLite calls of the connection code go through this table instead of
 * being linked directly.
 */
#include "platform/zanth_datastore/graph_data_store/sqlite_library.hpp"

#include "support/shared_library.hpp"

namespace zanth_datastore {
namespace {

// The compiler cannot check a symbol name against its member's type, so the two must be kept in
// step by hand. A function added to SqliteLibrary needs its line here.
void bind_sqlite(const zanth_tessel::support::SharedLibrary& object, SqliteLibrary& api) {
    object.bind(api.open_v2, "sqlite3_open_v2");
    object.bind(api.close_v2, "sqlite3_close_v2");
    object.bind(api.errmsg, "sqlite3_errmsg");
    object.bind(api.errstr, "sqlite3_errstr");
    object.bind(api.busy_timeout, "sqlite3_busy_timeout");
    object.bind(api.exec, "sqlite3_exec");
    object.bind(api.free, "sqlite3_free");
    object.bind(api.prepare_v3, "sqlite3_prepare_v3");
    object.bind(api.finalize, "sqlite3_finalize");
    object.bind(api.reset, "sqlite3_reset");
    object.bind(api.clear_bindings, "sqlite3_clear_bindings");
    object.bind(api.bind_null, "sqlite3_bind_null");
    object.bind(api.bind_text64, "sqlite3_bind_text64");
    object.bind(api.bind_int64, "sqlite3_bind_int64");
    object.bind(api.bind_blob64, "sqlite3_bind_blob64");
    object.bind(api.step, "sqlite3_step");
    object.bind(api.column_count, "sqlite3_column_count");
    object.bind(api.column_type, "sqlite3_column_type");
    object.bind(api.column_blob, "sqlite3_column_blob");
    object.bind(api.column_bytes, "sqlite3_column_bytes");
    object.bind(api.get_autocommit, "sqlite3_get_autocommit");
}

}  // namespace

const SqliteLibrary& sqlite_library() {
    // A local static is initialised by one thread while others wait; if that throws, it stays
    // uninitialised and the next call tries again.
    static const SqliteLibrary api = zanth_tessel::support::function_table("libsqlite3.so.0", bind_sqlite);
    return api;
}

}  // namespace zanth_datastore
