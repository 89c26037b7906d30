#pragma once
// Value: the one dynamic value type of the library (Python's dict/list/str/int/float/bool/None).
// Objects keep insertion order, as Python dicts do.
#include <nlohmann/json.hpp>

namespace zanth_tessel {

using Value = nlohmann::ordered_json;

}  // namespace zanth_tessel

// The JSON class is compiled once, in value.cpp, instead of in every file that uses it: most of
// the build's time went into instantiating it again and again.
extern template class nlohmann::basic_json<nlohmann::ordered_map>;
