/*
 * Supplies two passes over a parser's elements, one rewriting structure in place from a metadata
 * string and one copying out the elements with non-blank text.
 */
#include "zanth_tessel/parser/document/parser_utils.hpp"

#include "support/errors.hpp"
#include "support/text.hpp"
#include "support/value_ops.hpp"

namespace zanth_tessel::parser::parser_utils {

bool is_blank(std::string_view text) { return text::strip(text).empty(); }

std::vector<model::Element> non_blank(const std::vector<model::Element>& elements) {
    std::vector<model::Element> kept;
    kept.reserve(elements.size());
    for (const auto& element : elements)
        if (!is_blank(element.text)) kept.push_back(element);
    return kept;
}

std::string metadata_text(const model::ElementMetadata& metadata, std::string_view key) {
    const Value* value = metadata.find(key);
    // The null test must come first because the value is dereferenced next; falsy values leave
    // here, so 0 gives "" while 5 reaches the throw.
    if (value == nullptr || !py::truthy(*value)) return "";
    if (value->is_string()) return value->get<std::string>();
    throw TypeError("metadata key '" + std::string(key) + "' must be a string, not " +
                    std::string(value->type_name()));
}

void restructure_uncategorized(std::vector<model::Element>& elements, std::string_view key,
                               const std::function<std::string(const std::string&)>& structure_for) {
    // Metadata is read only for uncategorized elements, so a non-string value on a categorized one
    // raises nothing; a throw midway leaves the earlier elements already rewritten.
    for (auto& e : elements)
        if (e.structure == model::element::UNCATEGORIZED_TEXT) e.structure = structure_for(metadata_text(e.metadata, key));
}

}  // namespace zanth_tessel::parser::parser_utils
