#pragma once
// Element: the unit every stage hands on. Between components elements travel in their dictionary
// form, {"text", "structure", "metadata"}; inside a component they are Element records.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "support/value.hpp"
#include "zanth_tessel/model/element_metadata.hpp"

namespace zanth_tessel::model {

namespace element {
inline constexpr std::string_view PAGE = "page";
inline constexpr std::string_view HEADER = "header";
inline constexpr std::string_view TITLE = "title";
inline constexpr std::array<std::string_view, 7> HEADING = {
    "heading", "heading 1", "heading 2", "heading 3", "heading 4", "heading 5", "heading 6"};
inline constexpr int MAX_HEADING_LEVEL = 6;
inline constexpr std::string_view PARAGRAPH = "paragraph";
inline constexpr std::string_view FOOTER = "footer";
inline constexpr std::string_view FOOTNOTE = "footnote";
inline constexpr std::string_view TABLE = "table";
inline constexpr std::string_view IMAGE = "image";
inline constexpr std::string_view AUDIO = "audio";
inline constexpr std::string_view VIDEO = "video";
inline constexpr std::string_view UNCATEGORIZED_TEXT = "uncategorized";
}  // namespace element

class Element {
public:
    Element(std::string text, ElementMetadata metadata,
            std::string structure = std::string(element::UNCATEGORIZED_TEXT));

    std::string text;
    std::string structure;
    ElementMetadata metadata;

    // Builds an element from its dictionary form: KeyError for a missing "text" or "metadata",
    // TypeError for a metadata value that is not an object, ValidationError naming "Element" and
    // each failing field for non-string text or structure (a present null structure included).
    static Element from_dict(const Value& element);
    // The same, moving text and metadata out of a dictionary that is no longer needed.
    static Element from_dict(Value&& element);
    // Iterates `elements` as Python iterates it: an array item by item; an empty object or an
    // empty string gives []; a non-empty object or string, a number, a bool or null raises
    // TypeError. Stops at the first failing entry.
    static std::vector<Element> from_list_dict(const Value& elements);
    static std::vector<Element> from_list_dict(Value&& elements);

    // {"text", "structure", "metadata"} in this order.
    Value to_dict() const&;
    // The same, moved out of a record that is no longer needed: no copy of text or metadata.
    Value to_dict() &&;
    static Value to_list_dict(const std::vector<Element>& elements);
    static Value to_list_dict(std::vector<Element>&& elements);

private:
    template <class Mapping>
    static Element from_mapping(Mapping& element);
    template <class List>
    static std::vector<Element> from_list(List& elements);
};

}  // namespace zanth_tessel::model
