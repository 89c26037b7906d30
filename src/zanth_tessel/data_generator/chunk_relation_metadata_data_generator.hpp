#pragma once
// ChunkRelationMetadataDataGenerator: treats every element as one chunk and writes file_id,
// chunk_id, previous_chunk, next_chunk, parent_chunk and children_chunk (null), and `order` (the
// position from 1 as a float). A list whose first element already holds all six relation keys
// comes back as given. The only option is `file_id`; without one the first element's file_id is
// used, else a new random id.
#include <array>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/zanth_core/logger_manager.hpp"
#include "zanth_tessel/data_generator/base_data_generator.hpp"
#include "zanth_tessel/model/element.hpp"

namespace zanth_tessel::data_generator {

namespace chunk_relation_metadata_data_generator {
inline constexpr std::array<std::string_view, 6> _CHUNK_RELATION_FIELDS = {
    "file_id", "chunk_id", "previous_chunk", "next_chunk", "parent_chunk", "children_chunk"};
}

class ChunkRelationMetadataDataGenerator : public BaseDataGenerator {
public:
    Value generate(const Value& elements, const Kwargs& kwargs = {}) override;

protected:
    std::vector<model::Element>& _assign_metadata(std::vector<model::Element>& elements, const Value& file_id) const;
    zanth_tessel::logging::Logger& logger() const;

private:
    mutable std::once_flag logger_once_;
    mutable std::shared_ptr<zanth_tessel::logging::Logger> logger_;
};

}  // namespace zanth_tessel::data_generator
