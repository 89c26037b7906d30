/*
 * Links a flat list of elements into a chain of chunks by writing ids and neighbour ids into their
 * metadata. generate() returns early for an empty or already linked list, settles one file id for
 * the whole list, and hands the parsed records to _assign_metadata(), which changes them in place
 * before they are turned back into dictionaries.
 */
#include "zanth_tessel/data_generator/chunk_relation_metadata_data_generator.hpp"

#include "support/digest.hpp"
#include "support/repr.hpp"
#include "support/value_ops.hpp"

namespace zanth_tessel::data_generator {

using model::Element;

zanth_tessel::logging::Logger& ChunkRelationMetadataDataGenerator::logger() const {
    // Built on first use; call_once keeps concurrent first calls from creating it twice.
    std::call_once(logger_once_, [this] { logger_ = zanth_core::LoggerManager().get_logger(class_name()); });
    return *logger_;
}

Value ChunkRelationMetadataDataGenerator::generate(const Value& elements, const Kwargs& kwargs) {
    logger().info("Starting chunk relation metadata data generator.");
    if (!py::truthy(elements)) {
        logger().info("Input elements are empty. Skipping chunk relation metadata assignment.");
        return elements;
    }
    std::vector<Element> records = Element::from_list_dict(elements);
    bool all_present = true;
    // Only the first record is examined, so front() relies on the empty check above.
    for (auto key : chunk_relation_metadata_data_generator::_CHUNK_RELATION_FIELDS)
        all_present = all_present && records.front().metadata.contains(key);
    if (all_present) {
        logger().info("Chunk relation metadata already exists. Skipping assignment.");
        return elements;
    }
    Value file_id = kwargs.get("file_id");
    if (!py::truthy(file_id)) {
        // Unlike the option, this value is tested for null only, so an empty text here is kept.
        Value first = records.front().metadata.get("file_id");
        if (!first.is_null()) {
            file_id = first;
        } else {
            std::string id = digest::uuid4();
            std::erase(id, '-');
            file_id = id;
            logger().info("No file_id provided. Generated UUID: " + id);
        }
    }
    _assign_metadata(records, file_id);
    logger().info("Successfully assigned chunk relation metadata to " + std::to_string(records.size()) + " elements.");
    return Element::to_list_dict(records);
}

std::vector<Element>& ChunkRelationMetadataDataGenerator::_assign_metadata(std::vector<Element>& elements,
                                                                           const Value& file_id) const {
    // With file id "f" and three elements, the second gets chunk_id
    // "f-ChunkRelationMetadataDataGenerator-2", and its neighbours end in "-1" and "-3". The first
    // has a null previous_chunk and the last a null next_chunk.
    const std::string base = py::str(file_id) + "-ChunkRelationMetadataDataGenerator";
    const std::size_t n = elements.size();
    for (std::size_t i = 0; i < n; ++i) {
        auto& metadata = elements[i].metadata;
        metadata.set("file_id", file_id);
        metadata.set("chunk_id", base + "-" + std::to_string(i + 1));
        metadata.set("previous_chunk", i > 0 ? Value(base + "-" + std::to_string(i)) : Value());
        metadata.set("next_chunk", i + 1 < n ? Value(base + "-" + std::to_string(i + 2)) : Value());
        metadata.set("parent_chunk", nullptr);
        metadata.set("children_chunk", nullptr);
        metadata.set("order", static_cast<double>(i + 1));
    }
    return elements;
}

}  // namespace zanth_tessel::data_generator
