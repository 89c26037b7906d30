#pragma once
// HTMLFlatParser: the structure of every flat HTML element from its tag path alone: its own
// media tag (img, svg, video, audio) if it ends with one, else the outermost tag of the path that
// names a structure, else "paragraph".
#include <string>

#include "zanth_tessel/parser/base_parser.hpp"

namespace zanth_tessel::parser {

class HTMLFlatParser : public BaseParser {
public:
    // The elements with "structure" rewritten; KeyError for an element without "metadata".
    Value parse(const Value& loaded_elements, const Kwargs& kwargs = {}) override;
    std::vector<model::Element> parse_elements(std::vector<model::Element> elements, const Kwargs& kwargs = {}) override;

    // Rewrites the structures of `elements` (element dictionaries) in place.
    static void assign_structures(Value& elements);
    // The structure of a tag path (a list of tag names; anything else counts as empty).
    static std::string structure_of(const Value& html_tags);
};

}  // namespace zanth_tessel::parser
