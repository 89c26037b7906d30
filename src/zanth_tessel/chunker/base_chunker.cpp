/*
 * Converts records to dictionaries, calls the subclass's chunk() and converts the result back, so
 * a subclass need only write the dictionary form.
 */
#include "zanth_tessel/chunker/base_chunker.hpp"

namespace zanth_tessel::chunker {
// The function is pure virtual, so this body runs only when a subclass names it explicitly.
Value BaseChunker::chunk(const Value&, const Kwargs&) { return nullptr; }

std::vector<model::Element> BaseChunker::chunk_elements(std::vector<model::Element> elements, const Kwargs& kwargs) {
    return model::Element::from_list_dict(chunk(model::Element::to_list_dict(elements), kwargs));
}
}  // namespace zanth_tessel::chunker
