#pragma once
// Small helpers shared by the document parsers (not exported by the package).
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "zanth_tessel/model/element.hpp"

namespace zanth_tessel::parser::parser_utils {

// True when `text` is empty once Python's whitespace is trimmed from both ends.
bool is_blank(std::string_view text);

// The elements whose text is not blank, in order.
std::vector<model::Element> non_blank(const std::vector<model::Element>& elements);

// A metadata string (a style or sheet name): absent, null and falsy values (0, false, [], {}) read as "";
// any other non-string value is outside the loaders' contract and raises TypeError.
std::string metadata_text(const model::ElementMetadata& metadata, std::string_view key);

// Gives every uncategorized text element the structure that its metadata text under `key`
// (metadata_text) maps to; the other elements keep theirs.
void restructure_uncategorized(std::vector<model::Element>& elements, std::string_view key,
                               const std::function<std::string(const std::string&)>& structure_for);

}  // namespace zanth_tessel::parser::parser_utils
