#pragma once
// The chunk stage of examples/ingest: the structured element chunker with its defaults (text in
// heading-aware pieces of 1,800 characters with 360 of overlap, tables through the Markdown
// table chunker), every chunk carrying `file_id` and its chunk id.
#include <cstdio>
#include <string>
#include <vector>

#include "support/kwargs.hpp"
#include "support/value.hpp"
#include "zanth_tessel/chunker/structured_element.hpp"

namespace ingest {

inline std::vector<zanth_tessel::model::Element> chunk_elements(
    std::vector<zanth_tessel::model::Element> parsed, const std::string& file_id,
    zanth_tessel::chunker::StructuredElementChunker& chunker) {
    std::size_t count = parsed.size();
    auto chunks = chunker.chunk_elements(std::move(parsed), {{"file_id", file_id}});
    std::fprintf(stderr, "chunked %zu elements into %zu chunks\n", count, chunks.size());
    return chunks;
}

}  // namespace ingest
