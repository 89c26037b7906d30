#pragma once
// Chroma holds only texts, numbers and booleans as metadata values. Those are stored as they are,
// so a "where" clause can filter on them. A null is not stored at all (Chroma drops a key set to
// null), so filters never meet a text "null". Lists and objects are stored as their JSON text.
// One reserved key, "zt_layout", records the original key order, the JSON-encoded keys and the
// null keys, so a record reads back exactly as written. Records written when nulls were stored
// as the JSON text "null" read back the same way.
#include <string_view>

#include "support/value.hpp"

namespace zanth_datastore::chroma_metadata {

inline constexpr std::string_view LAYOUT_KEY = "zt_layout";

// ValueError when `metadata` is not an object or uses the reserved key.
zanth_tessel::Value encode(const zanth_tessel::Value& metadata);
// The inverse of encode(); a metadata without the reserved key is returned as it is.
zanth_tessel::Value decode(const zanth_tessel::Value& stored);

}  // namespace zanth_datastore::chroma_metadata
