#pragma once
#include <string_view>

namespace zanth_datastore {

// Field names of a stored record.
struct ChunkKeys {
    std::string_view ID = "id";
    std::string_view CONTENT = "content";
    std::string_view METADATA = "metadata";
};
inline constexpr ChunkKeys CHUNK_KEYS{};

}  // namespace zanth_datastore
