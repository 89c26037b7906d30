#pragma once
// The vector data stores of this library.
#include "platform/zanth_datastore/core/data_store_class.hpp"
#include "platform/zanth_datastore/data_store/chroma_data_store.hpp"
#include "platform/zanth_datastore/data_store/elasticsearch_data_store.hpp"
#include "platform/zanth_datastore/data_store/opensearch_data_store.hpp"
#include "platform/zanth_datastore/data_store/search_capabilities.hpp"
#include "platform/zanth_datastore/data_store/search_errors.hpp"
