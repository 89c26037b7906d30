#pragma once
// The chunk stage of examples/ingest: the structured element chunker with its defaults (text in
// heading-aware pieces of 1,800 characters with 360 of overlap, tables through the Markdown
// table chunker), every chunk carrying `file_id` and its chunk id. A chunk of a PPTX deck also
// carries the slides it was made from: the library's default enricher leaves that to the host.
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

// The default enrichment, then for a PPTX chunk "slide_number" (the slide it starts on) and, when
// its elements come from several slides, "slide_numbers" (each once, in order).
inline zanth_tessel::model::Element enrich_with_slides(zanth_tessel::model::Element chunk,
                                                       zanth_tessel::chunker::ChunkSources elements) {
    namespace zt = zanth_tessel;
    chunk = zt::chunker::chunk_enricher::enrich_chunk(std::move(chunk), elements);
    const zt::Value* type = chunk.metadata.find("source_type");
    if (!type || *type != zt::model::element_metadata::PPTX) return chunk;
    zt::Value slides = zt::Value::array();
    for (const auto& element : elements) {
        const zt::Value* slide = element.metadata.find("slide_number");
        if (!slide || slide->is_null()) continue;
        bool seen = false;
        for (const auto& kept : slides) seen = seen || zt::py::equal(kept, *slide);
        if (!seen) slides.push_back(*slide);
    }
    if (slides.empty()) return chunk;
    chunk.metadata.set("slide_number", slides[0]);
    if (slides.size() > 1) chunk.metadata.set("slide_numbers", std::move(slides));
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
