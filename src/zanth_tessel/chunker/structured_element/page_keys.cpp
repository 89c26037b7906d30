#include "zanth_tessel/chunker/structured_element/page_keys.hpp"

#include <algorithm>
#include <string>

#include "support/value.hpp"
#include "support/value_ops.hpp"
#include "zanth_tessel/model/element_metadata.hpp"

namespace zanth_tessel::chunker::page_keys {
namespace {

// Each value of `key` among the elements, once, in order (nulls left out).
Value distinct_values(ChunkSources elements, const char* key) {
    Value values = Value::array();
    for (const auto& element : elements) {
        const Value* value = element.metadata.find(key);
        if (!value || value->is_null()) continue;
        bool seen = false;
        for (const auto& kept : values) seen = seen || py::equal(kept, *value);
        if (!seen) values.push_back(*value);
    }
    return values;
}

// `first` (the first value) and, when there are several, `all` (each once, in order).
void set_first_and_all(model::Element& chunk, Value values, const char* first, const char* all) {
    if (values.empty() || chunk.metadata.contains(first)) return;
    chunk.metadata.set(first, values[0]);
    if (values.size() > 1) chunk.metadata.set(all, std::move(values));
}

}  // namespace

model::Element enrich_with_page_keys(model::Element chunk, ChunkSources elements) {
    chunk = chunk_enricher::enrich_chunk(std::move(chunk), elements);
    // Compared as text: a Value against a literal trips GCC 12's -Warray-bounds at -O3.
    const std::string type = chunk.metadata.source_type();
    if (type == model::element_metadata::PPTX)
        set_first_and_all(chunk, distinct_values(elements, "slide_number"), "slide_number", "slide_numbers");
    else if (type == model::element_metadata::PDF)
        set_first_and_all(chunk, distinct_values(elements, "page_number"), "page_number", "page_numbers");
    return chunk;
}

bool has_page_keys(ChunkSources elements) {
    namespace me = model::element_metadata;
    return std::any_of(elements.begin(), elements.end(), [](const model::Element& element) {
        const std::string type = element.metadata.source_type();
        return type == me::PPTX || type == me::PDF;
    });
}

}  // namespace zanth_tessel::chunker::page_keys
