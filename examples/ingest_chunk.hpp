#pragma once
// The chunk stage of examples/ingest: the structured element chunker with its defaults (text in
// heading-aware pieces of 1,800 characters with 360 of overlap, tables through the Markdown
// table chunker), every chunk carrying `file_id` and its chunk id. A chunk of a PPTX deck also
// carries the slides it was made from, and a chunk of a PDF its pages, as scalar keys: the
// library's default enricher leaves that to the host.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/zanth_core/logger_manager.hpp"
#include "support/errors.hpp"
#include "support/kwargs.hpp"
#include "support/text.hpp"
#include "support/value.hpp"
#include "support/value_ops.hpp"
#include "zanth_tessel/chunker/structured_element.hpp"
#include "zanth_tessel/chunker/structured_element/chunk_enricher.hpp"
#include "zanth_tessel/model/element.hpp"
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

// The structures --exclude names: a comma-separated list of the structures the parsers give
// (empty: none); ValueError naming an unknown one, so that a misspelt name never keeps or drops
// elements unseen.
inline zanth_tessel::Value excluded_structures(const std::string& list) {
    namespace el = zanth_tessel::model::element;
    std::vector<std::string_view> known = {el::PAGE,  el::HEADER, el::TITLE, el::PARAGRAPH, el::FOOTER, el::FOOTNOTE,
                                           el::TABLE, el::IMAGE,  el::AUDIO, el::VIDEO,     el::UNCATEGORIZED_TEXT};
    known.insert(known.end(), el::HEADING.begin(), el::HEADING.end());
    zanth_tessel::Value names = zanth_tessel::Value::array();
    if (zanth_tessel::text::strip(list).empty()) return names;
    for (const auto& part : zanth_tessel::text::split(list, ",")) {
        std::string name = zanth_tessel::text::strip(part);
        if (std::find(known.begin(), known.end(), name) == known.end()) {
            std::string listed;
            for (auto k : known) listed += (listed.empty() ? "" : ", ") + std::string(k);
            throw zanth_tessel::ValueError("--exclude: unknown structure '" + name + "' (known: " + listed + ")");
        }
        names.push_back(name);
    }
    return names;
}

// The library's default list, as --help shows it.
inline std::string default_excluded_structures() {
    std::string listed;
    for (auto name : zanth_tessel::chunker::structured_element_chunker::DEFAULT_EXCLUDED_STRUCTURES)
        listed += (listed.empty() ? "" : ",") + std::string(name);
    return listed;
}

// `excluded`: the structures left out of the chunks (null: the chunker's default list).
inline std::vector<zanth_tessel::model::Element> chunk_elements(
    std::vector<zanth_tessel::model::Element> parsed, const std::string& file_id,
    zanth_tessel::chunker::StructuredElementChunker& chunker, const zanth_tessel::Value& excluded = nullptr) {
    std::size_t count = parsed.size();
    zanth_tessel::Kwargs options{{"file_id", file_id}};
    if (!excluded.is_null()) options.set("excluded_structures", excluded);
    // Only slides and pages have numbers to carry over; elsewhere the library's own enricher is
    // the same, and with it the chunker lets a large table's text go once it is being cut.
    namespace me = zanth_tessel::model::element_metadata;
    if (std::any_of(parsed.begin(), parsed.end(), [](const zanth_tessel::model::Element& element) {
            const std::string type = element.metadata.source_type();
            return type == me::PPTX || type == me::PDF;
        }))
        options.set_object("enrich_chunk", zanth_tessel::chunker::ChunkEnricher(enrich_with_slides));
    auto chunks = chunker.chunk_elements(std::move(parsed), options);
    zanth_core::LoggerManager().get_logger("ingest")->debug("chunked %d elements into %d chunks", count, chunks.size());
    return chunks;
}

}  // namespace ingest
