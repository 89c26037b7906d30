#pragma once
// Chroma holds only texts, numbers and booleans as metadata values. Other values (lists,
// objects, nulls) are stored as their JSON text, and one reserved key, "zt_layout", records the
// original key order and which keys were encoded, so a record reads back exactly as written.
#include <string_view>

#include "support/value.hpp"

namespace zanth_datastore::chroma_metadata {

inline constexpr std::string_view LAYOUT_KEY = "zt_layout";

// ValueError when `metadata` is not an object or uses the reserved key.
zanth_tessel::Value encode(const zanth_tessel::Value& metadata);
// The inverse of encode(); a metadata without the reserved key is returned as it is.
zanth_tessel::Value decode(const zanth_tessel::Value& stored);

}  // namespace zanth_datastore::chroma_metadata
