/*
 * Opens libpq at run time and keeps one table of its functions for the whole process: pq_library
 * has the table filled through bind_pq and hands out the same copy from then on.
 */
#include "platform/zanth_datastore/graph_data_store/pq_library.hpp"

#include "support/shared_library.hpp"

namespace zanth_datastore {
namespace {

// The names are plain strings, so the compiler cannot tell whether one is paired with the wrong
// member. A member added to PqLibrary needs its line here before it can be called.
void bind_pq(const zanth_tessel::support::SharedLibrary& object, PqLibrary& api) {
    object.bind(api.connectdb_params, "PQconnectdbParams");
    object.bind(api.finish, "PQfinish");
    object.bind(api.status, "PQstatus");
    object.bind(api.error_message, "PQerrorMessage");
    object.bind(api.result_error_field, "PQresultErrorField");
    object.bind(api.host, "PQhost");
    object.bind(api.port, "PQport");
    object.bind(api.db, "PQdb");
    object.bind(api.transaction_status, "PQtransactionStatus");
    object.bind(api.exec, "PQexec");
    object.bind(api.exec_params, "PQexecParams");
    object.bind(api.result_status, "PQresultStatus");
    object.bind(api.clear, "PQclear");
    object.bind(api.ntuples, "PQntuples");
    object.bind(api.nfields, "PQnfields");
    object.bind(api.ftype, "PQftype");
    object.bind(api.getisnull, "PQgetisnull");
    object.bind(api.getvalue, "PQgetvalue");
    object.bind(api.getlength, "PQgetlength");
}

}  // namespace

const PqLibrary& pq_library() {
    // A static local is initialised once even when first calls race. If loading throws, it stays
    // uninitialised and the next call tries again.
    static const PqLibrary api = zanth_tessel::support::function_table("libpq.so.5", bind_pq);
    return api;
}

}  // namespace zanth_datastore
