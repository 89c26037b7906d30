/*
 * Guards access to the two capabilities: each accessor throws while its pointer is unset, and
 * otherwise returns a reference to an object the store still owns.
 */
#include "platform/zanth_datastore/core/base_data_store.hpp"

#include "support/errors.hpp"

namespace zanth_datastore {

BaseVectorCapability& BaseDataStore::vector() const {
    if (!vector_) throw zanth_tessel::AttributeError("The data store has no vector capability; call with_vector() first");
    return *vector_;
}

BaseFulltextCapability& BaseDataStore::fulltext() const {
    if (!fulltext_)
        throw zanth_tessel::AttributeError("The data store has no fulltext capability; call with_fulltext() first");
    return *fulltext_;
}

}  // namespace zanth_datastore
