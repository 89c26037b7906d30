#pragma once
// The failures of the Elasticsearch and OpenSearch stores, one family per engine, as their
// clients name them: a connection that failed, a time-out, a missing index (404), any other
// error reply.
#include <exception>
#include <string>

#include "support/errors.hpp"

namespace zanth_datastore {

using BuiltinConnectionError = zanth_tessel::ConnectionError;
using BuiltinException = zanth_tessel::Exception;

#define ZT_SEARCH_ERRORS(ns)                                                  \
    namespace ns {                                                            \
    ZT_DEFINE_ERROR(ConnectionError, BuiltinConnectionError)           \
    ZT_DEFINE_ERROR(ConnectionTimeout, ConnectionError)                       \
    ZT_DEFINE_ERROR(NotFoundError, BuiltinException)                          \
    ZT_DEFINE_ERROR(ApiError, BuiltinException)                               \
    }

ZT_SEARCH_ERRORS(elasticsearch)
ZT_SEARCH_ERRORS(opensearch)

#undef ZT_SEARCH_ERRORS

enum class SearchFailure { connection, timeout, not_found, api };

// The exception of one engine's family for `failure`.
template <class Connection, class Timeout, class NotFound, class Api>
std::exception_ptr search_error(SearchFailure failure, const std::string& message) {
    switch (failure) {
        case SearchFailure::connection: return std::make_exception_ptr(Connection(message));
        case SearchFailure::timeout: return std::make_exception_ptr(Timeout(message));
        case SearchFailure::not_found: return std::make_exception_ptr(NotFound(message));
        case SearchFailure::api: break;
    }
    return std::make_exception_ptr(Api(message));
}

}  // namespace zanth_datastore
