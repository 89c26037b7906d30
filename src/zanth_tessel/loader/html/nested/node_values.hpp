#pragma once
// The values the nested tree's handlers read from an element.
#include <optional>
#include <string>
#include <string_view>

#include "formats/html/html_node.hpp"
#include "support/value.hpp"

namespace zanth_tessel::loader::node_values {

// The text, or null when absent.
Value text_or_null(const std::optional<std::string>& text);
// {"tag": tag} with `attribute` of the element when it has one (as DictionaryUtils::add_or_skip_value).
Value tag_with_attribute(std::string_view tag, const html::Node& element, const std::string& attribute);

}  // namespace zanth_tessel::loader::node_values
