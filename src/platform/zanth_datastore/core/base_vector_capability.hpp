#pragma once
// The vector side of a data store: records written with their embeddings (computed by the
// store's embedding invoker), deleted and patched by filter.
#include <optional>
#include <string>
#include <vector>

#include "platform/zanth_core/chunk.hpp"
#include "platform/zanth_datastore/core/filters.hpp"
#include "support/value.hpp"

namespace zanth_datastore {

class BaseVectorCapability {
public:
    virtual ~BaseVectorCapability() = default;

    // Stores the records; a record whose id is stored already is replaced whole.
    virtual void create(const std::vector<zanth_core::Chunk>& records) = 0;
    void create(const zanth_core::Chunk& record) { create(std::vector<zanth_core::Chunk>{record}); }
    // Stores records whose ids are stored nowhere yet, or stored with these same keys (a write
    // tried again): a store may skip what replacing a stored record takes.
    virtual void create_new(const std::vector<zanth_core::Chunk>& records) { create(records); }
    // As `create_new`, sent at once, not queued behind writes in flight: a record that must land
    // while another write of the same store hangs.
    virtual void create_apart(const std::vector<zanth_core::Chunk>& records) { create_new(records); }

    // Removes every matching record. The reply may hold "deleted" (a count) and
    // "version_conflicts"; `conflicts` "proceed" asks a store with versioned records to go on past
    // conflicts and report them.
    virtual zanth_tessel::Value remove(const Filter& filters, const std::optional<std::string>& conflicts = {}) = 0;
    // Removes the records of `ids` (found by a read just before) that match `filters`, and no
    // other: a record that matched only since, or that the read left out, is kept.
    virtual zanth_tessel::Value remove_found(const Filter& filters, const std::vector<std::string>& ids,
                                             const std::optional<std::string>& conflicts = {}) {
        for (const auto& id : ids) remove(F::and_(filters, F::eq("id", id)), conflicts);
        return zanth_tessel::Value::object();
    }
    // Whether one `create` is applied whole or not at all, as one write that a reader sees all of
    // or none of. A store that applies each record alone (a bulk request) answers false.
    virtual bool applies_write_whole() const { return false; }

    // update_values {"metadata": patch}: the patch's keys are set on every matching record's
    // metadata, its other keys kept.
    virtual void update(const zanth_tessel::Value& update_values, const Filter& filters) = 0;
};

}  // namespace zanth_datastore
