#pragma once
// Ordering of records by a field path for stores that cannot sort themselves. Records holding
// the field come first, by its value (numbers before texts); records without it follow, by the
// position their id ends with ("<file>-<producer>-...-<n>"); ties go by id. So a file's chunks
// page in chunk order also when the chunker gave them no "order".
#include <optional>
#include <string>
#include <vector>

#include "platform/zanth_core/chunk.hpp"
#include "platform/zanth_datastore/core/filters.hpp"

namespace zanth_datastore {

// The number after the last "-" of a chunk id, when the id ends with digits.
std::optional<long long> chunk_position(const std::string& id);

void order_records(std::vector<zanth_core::Chunk>& records, const std::string& order_by);

// Orders (when asked) and slices `records` as `options` say.
void apply_query_options(std::vector<zanth_core::Chunk>& records, const std::optional<QueryOptions>& options);

}  // namespace zanth_datastore
