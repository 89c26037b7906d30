#pragma once
// The chunk stage of examples/ingest: the structured element chunker with its defaults (text in
// heading-aware pieces of 1,800 characters with 360 of overlap, tables through the Markdown
// table chunker), every chunk carrying `file_id` and its chunk id. A chunk of a PPTX deck also
// carries the slides it was made from, and a chunk of a PDF its pages, as scalar keys: the
// library's default enricher leaves that to the host.
#include <string>
#include <vector>

#include "platform/zanth_core/logger_manager.hpp"
#include "support/kwargs.hpp"
#include "support/value.hpp"
#include "support/value_ops.hpp"
#include "zanth_tessel/chunker/structured_element.hpp"
#include "zanth_tessel/chunker/structured_element/chunk_enricher.hpp"
#include "zanth_tessel/model/element_metadata.hpp"

namespace ingest {

namespace chunk_keys {

// Each value of `key` among the elements, once, in order (nulls left out).
inline zanth_tessel::Value distinct_values(zanth_tessel::chunker::ChunkSources elements, const char* key) {
    zanth_tessel::Value values = zanth_tessel::Value::array();
    for (const auto& element : elements) {
        const zanth_tessel::Value* value = element.metadata.find(key);
        if (!value || value->is_null()) continue;
        bool seen = false;
        for (const auto& kept : values) seen = seen || zanth_tessel::py::equal(kept, *value);
        if (!seen) values.push_back(*value);
    }
    return values;
}

// `first` (the first value) and, when there are several, `all` (each once, in order); a key the
// chunk has already (a table piece keeps its table's page) stays.
inline void set_first_and_all(zanth_tessel::model::Element& chunk, zanth_tessel::Value values, const char* first,
                              const char* all) {
    if (values.empty() || chunk.metadata.contains(first)) return;
    chunk.metadata.set(first, values[0]);
    if (values.size() > 1) chunk.metadata.set(all, std::move(values));
}

}  // namespace chunk_keys

// The default enrichment, then the scalar keys a store can filter on: for a PDF chunk
// "page_number" (the page it starts on) and, when its elements come from several pages,
// "page_numbers"; for a PPTX chunk "slide_number" and "slide_numbers" likewise. The default
// enricher gives PDF chunks only "position", a list a store such as Chroma keeps as JSON text.
inline zanth_tessel::model::Element enrich_with_slides(zanth_tessel::model::Element chunk,
                                                       zanth_tessel::chunker::ChunkSources elements) {
    namespace zt = zanth_tessel;
    chunk = zt::chunker::chunk_enricher::enrich_chunk(std::move(chunk), elements);
    const zt::Value* type = chunk.metadata.find("source_type");
    if (type && *type == zt::model::element_metadata::PPTX)
        chunk_keys::set_first_and_all(chunk, chunk_keys::distinct_values(elements, "slide_number"), "slide_number",
                                      "slide_numbers");
    else if (type && *type == zt::model::element_metadata::PDF)
        chunk_keys::set_first_and_all(chunk, chunk_keys::distinct_values(elements, "page_number"), "page_number",
                                      "page_numbers");
    return chunk;
}

inline std::vector<zanth_tessel::model::Element> chunk_elements(
    std::vector<zanth_tessel::model::Element> parsed, const std::string& file_id,
    zanth_tessel::chunker::StructuredElementChunker& chunker) {
    std::size_t count = parsed.size();
    zanth_tessel::Kwargs options{{"file_id", file_id}};
    options.set_object("enrich_chunk", zanth_tessel::chunker::ChunkEnricher(enrich_with_slides));
    auto chunks = chunker.chunk_elements(std::move(parsed), options);
    zanth_core::LoggerManager().get_logger("ingest")->debug("chunked %d elements into %d chunks", count, chunks.size());
    return chunks;
}

}  // namespace ingest
