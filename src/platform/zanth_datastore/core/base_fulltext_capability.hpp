#pragma once
// The read side of a data store: records by filter, optionally paged and ordered.
#include <optional>
#include <vector>

#include "platform/zanth_core/chunk.hpp"
#include "platform/zanth_datastore/core/filters.hpp"

namespace zanth_datastore {

class BaseFulltextCapability {
public:
    virtual ~BaseFulltextCapability() = default;
    // Ordering by "metadata.order" puts records with an order first, by that order, then the
    // others by the position their chunk id ends with ("...-<n>"), then by id.
    virtual std::vector<zanth_core::Chunk> retrieve(const Filter& filters,
                                                    const std::optional<QueryOptions>& options = {}) = 0;
    // The matching records for a reader of their ids and metadata alone: a store may leave their
    // contents out.
    virtual std::vector<zanth_core::Chunk> retrieve_metadata(const Filter& filters) { return retrieve(filters); }
};

}  // namespace zanth_datastore
