/*
 * Labels flat HTML elements with a structure worked out from their tag path. The rule sits in one
 * static function, and two entry points feed it: one works on element dictionaries, the other on
 * element records. The dictionary route copies its input before rewriting it.
 */
#include "zanth_tessel/parser/html/flat/html_flat_parser.hpp"

#include "support/errors.hpp"
#include "zanth_tessel/utils/html_constants.hpp"

namespace zanth_tessel::parser {
namespace {

using utils::html_constants::Structure;

bool is_own_media_tag(const std::string& tag) { return tag == "img" || tag == "svg" || tag == "video" || tag == "audio"; }

}  // namespace

std::string HTMLFlatParser::structure_of(const Value& html_tags) {
    if (!html_tags.is_array() || html_tags.empty()) return std::string(model::element::PARAGRAPH);
    const Value& last = html_tags.back();
    // The element's own media tag goes before the tags around it, so an image inside a heading
    // gets the image's structure. The unchecked dereference needs a structure to be mapped for all
    // four media tags.
    if (last.is_string() && is_own_media_tag(last.get_ref<const std::string&>()))
        return std::string(*Structure::get_structure(last.get_ref<const std::string&>()));
    for (const Value& tag : html_tags) {
        if (!tag.is_string()) continue;
        // A tag that is unknown or mapped to an empty structure is passed over, and the next tag
        // inward is tried.
        if (auto structure = Structure::get_structure(tag.get_ref<const std::string&>()); structure && !structure->empty())
            return std::string(*structure);
    }
    return std::string(model::element::PARAGRAPH);
}

void HTMLFlatParser::assign_structures(Value& elements) {
    if (!elements.is_array()) throw TypeError("loaded_elements must be a list of element dictionaries");
    static const Value kNoTags = Value::array();
    for (Value& element : elements) {
        if (!element.is_object()) throw TypeError("an element must be a dictionary");
        // Once the key exists, the assignment at the end of the loop inserts nothing while `tags`
        // points into the element.
        element["structure"] = std::string(model::element::PARAGRAPH);
        auto metadata = element.find("metadata");
        if (metadata == element.end()) throw KeyError("'metadata'");
        // Metadata that is not an object, or has no `html_tags`, leaves the empty list in place,
        // which gives a paragraph.
        const Value* tags = &kNoTags;
        if (metadata->is_object()) {
            auto it = metadata->find("html_tags");
            if (it != metadata->end()) tags = &*it;
        }
        element["structure"] = structure_of(*tags);
    }
}

Value HTMLFlatParser::parse(const Value& loaded_elements, const Kwargs&) {
    Value elements = loaded_elements;
    assign_structures(elements);
    return elements;
}

std::vector<model::Element> HTMLFlatParser::parse_elements(std::vector<model::Element> elements, const Kwargs&) {
    static const Value kNoTags = Value::array();
    for (model::Element& element : elements) {
        const Value* tags = element.metadata.find("html_tags");
        element.structure = structure_of(tags != nullptr ? *tags : kNoTags);
    }
    return elements;
}

}  // namespace zanth_tessel::parser
