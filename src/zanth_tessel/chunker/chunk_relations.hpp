#pragma once
// The relation metadata every chunker writes: file_id, chunk_id (base id, "-", position from 1),
// and the previous/next links of a flat chain (no parent or children).
#include <string>
#include <vector>

#include "zanth_tessel/model/element.hpp"

namespace zanth_tessel::chunker {

void link_chunks(std::vector<model::Element>& chunks, const std::string& file_id,
                 const std::string& base_chunk_id);

}  // namespace zanth_tessel::chunker
