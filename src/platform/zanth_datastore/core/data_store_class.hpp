#pragma once
// DataStoreClass: a data-store class as a value: its name, the parameter lists of its
// constructor, with_vector() and with_fulltext() (unset when the class lacks that entry point),
// and the constructor, which takes its options by name.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/zanth_datastore/core/base_data_store.hpp"
#include "platform/zanth_inference/parameter_list.hpp"

namespace zanth_datastore {

struct DataStoreClass {
    std::string name;
    zanth_inference::ParameterList parameters;
    std::optional<zanth_inference::ParameterList> with_vector;
    std::optional<zanth_inference::ParameterList> with_fulltext;
    std::function<std::shared_ptr<BaseDataStore>(const zanth_tessel::Kwargs&)> construct;
};

// The class value of a store type T with kClassName, parameters(), with_vector_parameters(),
// with_fulltext_parameters() and a constructor from Kwargs.
template <class T>
DataStoreClass data_store_class() {
    return DataStoreClass{T::kClassName, T::parameters(), T::with_vector_parameters(), T::with_fulltext_parameters(),
                          [](const zanth_tessel::Kwargs& kwargs) { return std::make_shared<T>(kwargs); }};
}

}  // namespace zanth_datastore
