#pragma once
// Building a data store from plain options, and the frozen (hashable) form of option mappings
// by which the vector indexer keys its store cache.
//
// create_datastore_instance checks every option against the parameter lists that the invoker
// and store classes declare, builds the embedding invoker, the store, and its vector and
// fulltext capabilities, giving each entry point exactly the options it declares.
#include <memory>

#include "platform/zanth_datastore/core/data_store_class.hpp"
#include "platform/zanth_inference/em_invoker_class.hpp"
#include "support/value.hpp"
#include "zanth_tessel/indexer/vector/utils/hashable.hpp"

namespace zanth_tessel::indexer::vector::utils {

// ValueError on an undeclared or missing option; errors of the invoker and the store pass
// through. Neither mapping is changed.
std::shared_ptr<zanth_datastore::BaseDataStore> create_datastore_instance(
    const Value& vectorizer_kwargs, const Value& db_config, const zanth_inference::EMInvokerClass& embedding_class,
    const zanth_datastore::DataStoreClass& data_store_class);

Hashable dict_to_hashable(const Value& dict_obj);
Value hashable_to_dict(const Hashable& hashable);

}  // namespace zanth_tessel::indexer::vector::utils
