#pragma once
// libpq's functions, opened at first use: a program that never talks to PostgreSQL never loads
// libpq and the libraries it pulls in.
#include <libpq-fe.h>

namespace zanth_datastore {

struct PqLibrary {
    decltype(&::PQconnectdbParams) connectdb_params;
    decltype(&::PQfinish) finish;
    decltype(&::PQstatus) status;
    decltype(&::PQerrorMessage) error_message;
    decltype(&::PQhost) host;
    decltype(&::PQport) port;
    decltype(&::PQdb) db;
    decltype(&::PQtransactionStatus) transaction_status;
    decltype(&::PQexec) exec;
    decltype(&::PQexecParams) exec_params;
    decltype(&::PQresultStatus) result_status;
    decltype(&::PQresultErrorField) result_error_field;
    decltype(&::PQclear) clear;
    decltype(&::PQntuples) ntuples;
    decltype(&::PQnfields) nfields;
    decltype(&::PQftype) ftype;
    decltype(&::PQgetisnull) getisnull;
    decltype(&::PQgetvalue) getvalue;
    decltype(&::PQgetlength) getlength;
};

// libpq ("libpq.so.5"), loaded on the first call from any thread. Throws ImportError naming the
// library and the loader's message when it cannot be loaded (and again on every later call).
const PqLibrary& pq_library();

}  // namespace zanth_datastore
