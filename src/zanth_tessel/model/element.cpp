/*
 * Converts elements to and from their dictionary form, singly and in lists. Each direction has a
 * copying and a moving variant, chosen by whether the caller passes a constant or an expiring
 * value; reading shares one template for both. Reading checks the shape and raises Python-style
 * errors, and a list is accepted or rejected as a whole.
 */
#include "zanth_tessel/model/element.hpp"

#include <type_traits>
#include <utility>

#include "support/errors.hpp"

namespace zanth_tessel::model {

Element::Element(std::string text_, ElementMetadata metadata_, std::string structure_)
    : text(std::move(text_)), structure(std::move(structure_)), metadata(std::move(metadata_)) {}

Element Element::from_dict(const Value& element) { return from_mapping(element); }
// The named parameter is a mutable lvalue, so the template is instantiated with a non-const type,
// and that is what selects moving.
Element Element::from_dict(Value&& element) { return from_mapping(element); }

// A const dictionary's text and metadata are copied, a mutable one's moved.
template <class Mapping>
Element Element::from_mapping(Mapping& element) {
    constexpr bool kMove = !std::is_const_v<Mapping>;
    if (!element.is_object()) throw TypeError("an element must be a mapping, got " + std::string(element.type_name()));
    auto text = element.find("text");
    // Missing keys are reported first and one at a time; wrong types are collected further down
    // and reported together.
    if (text == element.end()) throw KeyError("'text'");
    auto structure = element.find("structure");
    // The default applies only when the key is absent. An explicit null is kept and fails the
    // string check below.
    Value structure_value = structure == element.end() ? Value(element::UNCATEGORIZED_TEXT) : *structure;
    auto metadata = element.find("metadata");
    if (metadata == element.end()) throw KeyError("'metadata'");
    // Runs before the text and structure checks, so bad metadata is reported ahead of them. In the
    // moving variant the metadata has been handed over by then, even if a check below throws.
    ElementMetadata record = ElementMetadata::from_dict(std::forward<Mapping>(*metadata));

    std::string problems;
    if (!text->is_string()) problems += "\ntext: input should be a valid string";
    if (!structure_value.is_string()) problems += "\nstructure: input should be a valid string";
    if (!problems.empty()) throw ValidationError("validation error for Element" + problems);
    std::string text_value;
    // Taking a reference to the string relies on the is_string check above having passed.
    if constexpr (kMove) text_value = std::move(text->template get_ref<std::string&>());
    else text_value = text->template get<std::string>();
    return Element(std::move(text_value), std::move(record), structure_value.template get<std::string>());
}

std::vector<Element> Element::from_list_dict(const Value& elements) { return from_list(elements); }
std::vector<Element> Element::from_list_dict(Value&& elements) { return from_list(elements); }

// Builds one element per array entry and names the Python type in the error for anything that is
// not a list.
template <class List>
std::vector<Element> Element::from_list(List& elements) {
    // Iterated as Python iterates the value: a mapping by its keys and a string by its
    // characters, so only their empty forms convert; scalars are not iterable at all.
    switch (elements.type()) {
        case Value::value_t::array: break;
        case Value::value_t::object:
        case Value::value_t::string:
            // empty() does not look inside a string value, so the text itself is tested as well. A
            // non-empty mapping or string would yield strings as entries, hence the error about
            // string indices.
            if (elements.empty() || (elements.is_string() && elements.template get_ref<const std::string&>().empty())) return {};
            throw TypeError("string indices must be integers, not 'str'");
        case Value::value_t::null: throw TypeError("'NoneType' object is not iterable");
        case Value::value_t::boolean: throw TypeError("'bool' object is not iterable");
        case Value::value_t::number_float: throw TypeError("'float' object is not iterable");
        case Value::value_t::number_integer:
        case Value::value_t::number_unsigned:
        case Value::value_t::binary:  // only big integers are binary values
            throw TypeError("'int' object is not iterable");
        default: throw TypeError("'" + std::string(elements.type_name()) + "' object is not iterable");
    }
    std::vector<Element> out;
    out.reserve(elements.size());
    // The constness of the list carries over to each entry and decides between copy and move. The
    // first bad entry throws and no elements are returned; when moving, the entries before it have
    // already been emptied.
    for (auto& entry : elements) out.push_back(from_mapping(entry));
    return out;
}

namespace {

// The three entries appended in order: the keys are known to be distinct.
Value element_dict(Value text, Value structure, Value metadata) {
    Value out = Value::object();
    // Works on the underlying container to append directly, without the key lookup that operator[]
    // makes.
    auto& entries = out.get_ref<Value::object_t&>();
    entries.reserve(3);
    entries.emplace_back("text", std::move(text));
    entries.emplace_back("structure", std::move(structure));
    entries.emplace_back("metadata", std::move(metadata));
    return out;
}

}  // namespace

Value Element::to_dict() const& { return element_dict(text, structure, metadata.to_dict()); }

// Leaves the element's text and structure moved from, so it should not be read afterwards.
Value Element::to_dict() && {
    return element_dict(std::move(text), std::move(structure), std::move(metadata).to_dict());
}

Value Element::to_list_dict(const std::vector<Element>& elements) {
    Value out = Value::array();
    auto& items = out.get_ref<Value::array_t&>();
    items.reserve(elements.size());
    for (const Element& element : elements) items.push_back(element.to_dict());
    return out;
}

Value Element::to_list_dict(std::vector<Element>&& elements) {
    Value out = Value::array();
    auto& items = out.get_ref<Value::array_t&>();
    items.reserve(elements.size());
    // The std::move selects the overload for expiring elements; a plain call would copy each text
    // and its metadata.
    for (Element& element : elements) items.push_back(std::move(element).to_dict());
    // Drops the hollowed elements, so the caller's vector ends up empty instead of holding entries
    // without content.
    elements.clear();
    return out;
}

}  // namespace zanth_tessel::model
