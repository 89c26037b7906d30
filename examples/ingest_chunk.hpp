#pragma once
// The chunk stage of examples/ingest: the structured element chunker with its defaults (text in
// heading-aware pieces of 1,800 characters with 360 of overlap, tables through the Markdown
// table chunker), every chunk carrying `file_id` and its chunk id. A chunk of a PPTX deck also
// carries the slides it was made from, and a chunk of a PDF its pages, as scalar keys (the
// library's page-key enricher).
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
#include "zanth_tessel/chunker/structured_element/page_keys.hpp"
#include "zanth_tessel/model/element.hpp"
#include "zanth_tessel/model/element_metadata.hpp"

namespace ingest {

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
    namespace pk = zanth_tessel::chunker::page_keys;
    if (pk::has_page_keys(parsed))
        options.set_object("enrich_chunk", zanth_tessel::chunker::ChunkEnricher(pk::enrich_with_page_keys));
    auto chunks = chunker.chunk_elements(std::move(parsed), options);
    zanth_core::LoggerManager().get_logger("ingest")->debug("chunked %d elements into %d chunks", count, chunks.size());
    return chunks;
}

}  // namespace ingest
