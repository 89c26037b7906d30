#pragma once
// Value: the one dynamic value type of the library (Python's dict/list/str/int/float/bool/None).
// Objects keep insertion order, as Python dicts do (support/ordered_object.hpp).
#include <nlohmann/json.hpp>

#include "support/ordered_object.hpp"

namespace zanth_tessel {

using Value = nlohmann::basic_json<OrderedObject>;

}  // namespace zanth_tessel

// The JSON class is compiled once, in value.cpp, instead of in every file that uses it: most of
// the build's time went into instantiating it again and again.
extern template class nlohmann::basic_json<zanth_tessel::OrderedObject>;
extern template class zanth_tessel::OrderedObject<std::string, zanth_tessel::Value, std::less<void>,
                                                  std::allocator<std::pair<const std::string, zanth_tessel::Value>>>;
