#pragma once
// Chunk enrichers: given a new chunk and the elements it was made from, return the element that
// takes the chunk's place. The default carries the elements' media into the chunk, and by the
// chunk's source type their page positions (PDF) or transcript segments (audio, video).
#include <functional>
#include <span>

#include "zanth_tessel/model/element.hpp"

namespace zanth_tessel::chunker {

// The source elements of a chunk: a view of the chunker's own element list, so that a chunk
// refers to its sources instead of copying them (a vector of elements converts to it).
using ChunkSources = std::span<const model::Element>;

// The enricher type. The callable's type fixes its parameters and result, so the only check left
// at a chunk call is that one was given. Hosts pass theirs as the Kwargs object "enrich_chunk",
// held as a ChunkEnricher or as a plain ChunkEnricherFunction pointer.
using ChunkEnricher = std::function<model::Element(model::Element chunk, ChunkSources elements)>;
using ChunkEnricherFunction = model::Element (*)(model::Element chunk, ChunkSources elements);

namespace chunk_enricher {

// Merges the elements' media (first appearance kept, equal items once) into the chunk's "media",
// then hands PDF chunks to enrich_pdf_chunk and audio and video chunks to enrich_audio_chunk.
model::Element enrich_chunk(model::Element chunk, ChunkSources elements);
// "position": one {"coordinates", "page_number"} per element that has both keys, when any has.
model::Element enrich_pdf_chunk(model::Element chunk, ChunkSources elements);
// Halves each run of blank lines in the chunk's text and sets "transcripts": one {"text",
// "start_time", "end_time", "lang_id"} per element; a missing timing or language is null.
model::Element enrich_audio_chunk(model::Element chunk, ChunkSources elements);

}  // namespace chunk_enricher
}  // namespace zanth_tessel::chunker
