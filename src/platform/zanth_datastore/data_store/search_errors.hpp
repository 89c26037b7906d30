#pragma once
// The failures of the Elasticsearch and OpenSearch stores, one family per engine, as their
// clients name them: a connection that failed, a time-out, a missing index (404), any other
// error reply.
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

}  // namespace zanth_datastore
