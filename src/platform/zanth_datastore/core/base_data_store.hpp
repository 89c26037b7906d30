#pragma once
// BaseDataStore: a store of chunk records reached over the network. Its capabilities are set
// up by with_vector() and with_fulltext(), each given the options its parameter list declares
// (see DataStoreClass). A store releases its connections when destroyed.
#include <memory>

#include "platform/zanth_datastore/core/base_fulltext_capability.hpp"
#include "platform/zanth_datastore/core/base_vector_capability.hpp"
#include "support/kwargs.hpp"

namespace zanth_datastore {

class BaseDataStore {
public:
    virtual ~BaseDataStore() = default;

    virtual void with_vector(const zanth_tessel::Kwargs& kwargs) = 0;
    virtual void with_fulltext(const zanth_tessel::Kwargs& kwargs) = 0;

    // AttributeError until the capability has been set up.
    BaseVectorCapability& vector() const;
    BaseFulltextCapability& fulltext() const;

    // The number of matching records.
    virtual long get_size(const Filter& filters) = 0;

protected:
    std::unique_ptr<BaseVectorCapability> vector_;
    std::unique_ptr<BaseFulltextCapability> fulltext_;
};

}  // namespace zanth_datastore
