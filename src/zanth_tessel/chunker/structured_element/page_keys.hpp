#pragma once
// The enricher that adds the keys a store filters a chunk by to the default enrichment: for a
// PDF chunk "page_number" (the page it starts on) and, when its elements come from several pages,
// "page_numbers"; for a PPTX chunk "slide_number" and "slide_numbers" likewise. The default
// enricher gives PDF chunks only "position", a list a store such as Chroma keeps as JSON text.
#include "zanth_tessel/chunker/structured_element/chunk_enricher.hpp"

namespace zanth_tessel::chunker::page_keys {

// chunk_enricher::enrich_chunk, then the chunk's page or slide keys; a key the chunk has already
// (a table piece keeps its table's page) stays.
model::Element enrich_with_page_keys(model::Element chunk, ChunkSources elements);
// Whether any element is of a PDF or a PPTX deck: elsewhere enrich_with_page_keys is the default
// enricher, which lets a large table's text go once the chunker is cutting it.
bool has_page_keys(ChunkSources elements);

}  // namespace zanth_tessel::chunker::page_keys
