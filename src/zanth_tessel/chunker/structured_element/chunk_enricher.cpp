/*
 * Carries data from a chunk's source elements into the chunk's metadata: media whatever the source
 * type, then one further step picked by that type. The chunk is taken by value and handed back
 * changed, while the sources are only read. The chunk's text changes only in the audio and video
 * step.
 */
#include "zanth_tessel/chunker/structured_element/chunk_enricher.hpp"

#include "support/value_ops.hpp"

namespace zanth_tessel::chunker::chunk_enricher {

namespace me = model::element_metadata;

model::Element enrich_chunk(model::Element chunk, ChunkSources elements) {
    const std::string source_type = chunk.metadata.source_type();
    Value media = Value::array();
    for (const auto& element : elements) {
        const Value* items = element.metadata.find("media");
        if (!items || !items->is_array()) continue;
        for (const auto& item : *items) {
            bool seen = false;
            // Compares by Python equality, so items that differ only in key order, or in 1 against
            // 1.0, count as one. Each item is checked against all those kept, so the cost grows
            // with the square of their number.
            for (const auto& kept : media)
                if (py::equal(kept, item)) {
                    seen = true;
                    break;
                }
            if (!seen) media.push_back(item);
        }
    }
    // With no media among the sources, the chunk's own "media" entry is left as it was; otherwise
    // the merged list is set in its place.
    if (!media.empty()) chunk.metadata.set("media", std::move(media));

    if (source_type == me::PDF) return enrich_pdf_chunk(std::move(chunk), elements);
    if (source_type == me::AUDIO || source_type == me::VIDEO)
        return enrich_audio_chunk(std::move(chunk), elements);
    return chunk;
}

model::Element enrich_pdf_chunk(model::Element chunk, ChunkSources elements) {
    Value positions = Value::array();
    for (const auto& element : elements) {
        const Value* coordinates = element.metadata.find("coordinates");
        const Value* page_number = element.metadata.find("page_number");
        // An element lacking either key is skipped, so a position entry always pairs coordinates
        // with their page.
        if (!coordinates || !page_number) continue;
        Value entry = Value::object();
        entry["coordinates"] = *coordinates;
        entry["page_number"] = *page_number;
        positions.push_back(std::move(entry));
    }
    if (!positions.empty()) chunk.metadata.set("position", std::move(positions));
    return chunk;
}

model::Element enrich_audio_chunk(model::Element chunk, ChunkSources elements) {
    // Each non-overlapping pair of line feeds becomes one.
    std::string text;
    text.reserve(chunk.text.size());
    for (std::size_t i = 0; i < chunk.text.size(); ++i) {
        text += chunk.text[i];
        // Skips the second line feed of a pair: two become one, while three and four both become
        // two.
        if (chunk.text[i] == '\n' && i + 1 < chunk.text.size() && chunk.text[i + 1] == '\n') ++i;
    }
    chunk.text = std::move(text);

    Value transcripts = Value::array();
    for (const auto& element : elements) {
        Value entry = Value::object();
        entry["text"] = element.text;
        entry["start_time"] = element.metadata.get("start_time");
        entry["end_time"] = element.metadata.get("end_time");
        entry["lang_id"] = element.metadata.get("lang_id");
        transcripts.push_back(std::move(entry));
    }
    // Set even when there are no sources, unlike "position", so the list may be empty.
    chunk.metadata.set("transcripts", std::move(transcripts));
    return chunk;
}

}  // namespace zanth_tessel::chunker::chunk_enricher
