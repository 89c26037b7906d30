#pragma once
// Adding keys to an ordered object without copying its values. The entries of an ordered object
// hold a const key, so they cannot be moved: when a std::vector of them grows it copies every
// value, deeply (a list of cells, a tag path). These helpers grow the entries by moving the
// values instead.
#include <cstddef>
#include <string_view>

#include "support/value.hpp"

namespace zanth_tessel::object_entries {

// Sets `key` in `object` (an object value) in place, or adds it after all existing keys.
Value& set(Value& object, std::string_view key, Value value);
// Room for `count` entries, made by moving the values.
void reserve(Value::object_t& entries, std::size_t count);

}  // namespace zanth_tessel::object_entries
