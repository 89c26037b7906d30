#pragma once
// SQLite's functions, opened at first use: only the graph stores talk to SQLite, so a program
// that never opens one never loads it (and its relocations cost nothing at start).
#include <sqlite3.h>

namespace zanth_datastore {

struct SqliteLibrary {
    decltype(&::sqlite3_open_v2) open_v2;
    decltype(&::sqlite3_close_v2) close_v2;
    decltype(&::sqlite3_errmsg) errmsg;
    decltype(&::sqlite3_errstr) errstr;
    decltype(&::sqlite3_busy_timeout) busy_timeout;
    decltype(&::sqlite3_exec) exec;
    decltype(&::sqlite3_free) free;
    decltype(&::sqlite3_prepare_v3) prepare_v3;
    decltype(&::sqlite3_finalize) finalize;
    decltype(&::sqlite3_reset) reset;
    decltype(&::sqlite3_clear_bindings) clear_bindings;
    decltype(&::sqlite3_bind_null) bind_null;
    decltype(&::sqlite3_bind_text64) bind_text64;
    decltype(&::sqlite3_bind_int64) bind_int64;
    decltype(&::sqlite3_bind_blob64) bind_blob64;
    decltype(&::sqlite3_step) step;
    decltype(&::sqlite3_column_count) column_count;
    decltype(&::sqlite3_column_type) column_type;
    decltype(&::sqlite3_column_blob) column_blob;
    decltype(&::sqlite3_column_bytes) column_bytes;
    decltype(&::sqlite3_get_autocommit) get_autocommit;
};

// SQLite ("libsqlite3.so.0"), loaded on the first call from any thread. Throws ImportError naming
// the library and the loader's message when it cannot be loaded (and again on every later call).
const SqliteLibrary& sqlite_library();

}  // namespace zanth_datastore
