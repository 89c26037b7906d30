/*
 * Turns an element into a tree of ordered maps by mutual recursion: get_element_content asks
 * is_base_element whether the descent ends at a node, then either builds the leaf through
 * handle_base_element or lets walk_container call it again for each child. Results travel upwards
 * as lists of zero or one node, so a dropped element is an empty list and its parent needs no
 * special case. The removal rules are passed down unchanged and no state is kept between calls. A
 * leaf handler sees one element and answers null to leave it out.
 */
#include "zanth_tessel/loader/html/nested/html_nested_base_handler.hpp"

#include <array>
#include <utility>

#include "support/errors.hpp"
#include "zanth_tessel/loader/html/exception/html_load_exception.hpp"
#include "zanth_tessel/loader/html/nested/dictionary_utils.hpp"
#include "zanth_tessel/loader/html/nested/html_nested_element_handler.hpp"
#include "zanth_tessel/loader/html/nested/node_values.hpp"
#include "zanth_tessel/loader/html/utils/code_text.hpp"
#include "zanth_tessel/loader/html/utils/heading_permalink.hpp"
#include "zanth_tessel/loader/html/utils/string_utils.hpp"
#include "zanth_tessel/loader/html/utils/table_utils.hpp"

namespace zanth_tessel::loader::html_nested_base_handler {

using node_values::text_or_null;

namespace {

// This table decides both which tags end the descent and who handles them, so the two can't
// disagree. The size must match the entries: with a larger one, the spare slots would hold an
// empty name and a null handler.
constexpr std::array<std::pair<std::string_view, LeafHandler>, 9> kTagHandlers = {{
    {"table", handle_table},
    {"img", handle_img},
    {"input", handle_input},
    {"svg", handle_svg},
    {"audio", handle_media},
    {"video", handle_media},
    {"iframe", handle_iframe},
    {"embed", handle_embed},
    {"br", handle_br},
}};

bool is_leaf_tag(std::string_view tag) {
    for (const auto& [name, handler] : kTagHandlers)
        if (name == tag) return true;
    return false;
}

const char* const kWalkPrefix = "Failed to get element content: ";

// Builds the container's own keys first and adds "content" last, which fixes the key order. Each
// child's list is spliced in, so dropped children leave no gap, and a container with nothing left
// still gets an empty "content" list.
Value walk_container(const html::Node& node, const RemovalRules& removed_components) {
    Value container = html_nested_element_handler::get_element(node);
    Value content = Value::array();
    for (const html::Node& child : node.children())
        for (Value& child_node : get_element_content(child, removed_components)) content.push_back(std::move(child_node));
    container["content"] = std::move(content);
    return Value::array({std::move(container)});
}

}  // namespace

LeafHandler get_handler(std::string_view tag) {
    for (const auto& [name, handler] : kTagHandlers)
        if (name == tag) return handler;
    return nullptr;
}

// Answers true for whatever handle_base_element should settle, removed elements included: they
// count as leaves so that nothing below them is visited. A failure while checking also answers
// true, which stops the descent at that node, but a cancellation must pass through and not be
// taken for an answer.
bool is_base_element(const html::Node& content_selector, const RemovalRules& removed_components) {
    try {
        if (!content_selector.is_element()) return true;  // a text node has no attributes to read
        if (removed_components.removes(content_selector)) return true;
        std::optional<std::string> tag = content_selector.name();
        return tag && (is_leaf_tag(*tag) || CodeText::is_code_tag(*tag));
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception&) {
        return true;
    }
}

// Expects a node that is_base_element accepted. The cases run in order: text, removed element,
// code, then the tag table; removal has to come before the last two, or a removed table or code
// block would still be built.
Value handle_base_element(const html::Node& content_selector, const RemovalRules& removed_components) {
    std::optional<std::string> tag = content_selector.name();
    if (!tag) {
        std::string cleaned = StringUtils::clean_text(content_selector.text());
        // Text that cleans to nothing adds no node, so the content lists don't fill up with empty
        // text entries.
        if (cleaned.empty()) return Value::array();
        return Value::array({create_text_dict(cleaned)});
    }
    std::optional<std::string> class_ = content_selector.attribute("class");
    if (removed_components.removes(content_selector)) return Value::array();
    if (CodeText::is_code_tag(*tag)) {
        std::string text = CodeText::text_of(content_selector, removed_components);
        if (text.empty()) return Value::array();
        Value node = Value::object();
        node["tag"] = *tag;
        node["content"] = std::move(text);
        node["class"] = text_or_null(class_);
        return Value::array({std::move(node)});
    }
    LeafHandler handler = get_handler(*tag);
    // A container tag such as "div" ends here if it is passed in directly, as it has no entry in
    // the table.
    if (handler == nullptr) throw KeyError("'" + *tag + "'");
    Value node = handler(content_selector);
    // Null must be caught before "class" is written: it is the handler's way to say that the
    // element yields no node, as handle_img does without a "src".
    if (node.is_null()) return Value::array();
    node["class"] = text_or_null(class_);
    return Value::array({std::move(node)});
}

Value get_element_content(const html::Node& content_selector, const RemovalRules& removed_components) {
    try {
        if (is_base_element(content_selector, removed_components))
            return handle_base_element(content_selector, removed_components);
        // Asked only of elements that would otherwise be walked; a permalink is dropped together
        // with everything below it.
        if (HeadingPermalink::is_permalink(content_selector)) return Value::array();
        return walk_container(content_selector, removed_components);
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception&) {
        rethrow_as_html_load_exception(kWalkPrefix);
    }
}

// Later nodes of the selection are ignored. The placeholder for an empty selection has the shape
// of a walked container, so a caller can read "content" from the first entry either way.
Value get_element_content(const html::NodeList& selection, const RemovalRules& removed_components) {
    if (!selection.empty()) return get_element_content(selection.front(), removed_components);
    Value container = Value::object();
    container["tag"] = nullptr;
    container["class"] = nullptr;
    container["content"] = Value::array();
    return Value::array({std::move(container)});
}

Value create_text_dict(const std::string& message) {
    Value node = Value::object();
    node["tag"] = "text";
    node["content"] = message;
    return node;
}

Value handle_br(const html::Node&) {
    Value node = Value::object();
    node["tag"] = "br";
    node["content"] = "\n";
    return node;
}

Value handle_table(const html::Node& content_selector) {
    Value node = Value::object();
    node["tag"] = "table";
    try {
        node["content"] = Value::array({TableUtils(content_selector).get_table()});
    } catch (const TableTooLargeError& e) {
        // Over a bound, the table is left out alone; the rest of the page loads.
        TableUtils::leave_out(content_selector, e);
        // The half-built node is discarded, and null makes handle_base_element return an empty
        // list. Other exceptions aren't caught here and fail the walk.
        return nullptr;
    }
    return node;
}

Value handle_img(const html::Node& content_selector) {
    Value node = Value::object();
    node["tag"] = "img";
    // Written before "src" to keep the key order tag, alt, src. An image with an "alt" but no
    // usable "src" is still dropped by the check below.
    DictionaryUtils::add_or_skip_value(node, "alt", text_or_null(content_selector.attribute("alt")));
    std::optional<std::string> src = content_selector.attribute("src");
    if (!src || src->empty()) return nullptr;
    node["src"] = *src;
    return node;
}

// The element's own "src" wins over one from its child elements. Only an absent attribute is
// skipped, so an empty one (src="") still counts as present and blocks the fallback. Without
// either, the node stays, with no "src" key.
Value handle_media(const html::Node& content_selector) {
    Value node = Value::object();
    node["tag"] = text_or_null(content_selector.name());
    DictionaryUtils::add_or_skip_value(node, "src", text_or_null(content_selector.attribute("src")));
    Value source = handle_source(content_selector.element_children());
    if (!node.contains("src") && !source.is_null()) node["src"] = source["src"];
    return node;
}

Value handle_source(const html::NodeList& content_selector) {
    std::optional<std::string> src = html::first_attribute(content_selector, "src");
    std::optional<std::string> type = html::first_attribute(content_selector, "type");
    // Both attributes must be present and non-empty, so a source without a "type" gives
    // handle_media no fallback, although only its "src" is used there.
    if (!src || src->empty() || !type || type->empty()) return nullptr;
    Value record = Value::object();
    record["tag"] = "source";
    record["src"] = *src;
    record["type"] = *type;
    return record;
}

Value handle_iframe(const html::Node& content_selector) {
    return node_values::tag_with_attribute("iframe", content_selector, "src");
}

Value handle_embed(const html::Node& content_selector) {
    return node_values::tag_with_attribute("embed", content_selector, "src");
}

Value handle_input(const html::Node& content_selector) {
    std::optional<std::string> placeholder = content_selector.attribute("placeholder");
    std::optional<std::string> value = content_selector.attribute("value");
    // An empty placeholder gives way to the value: placeholder="" with value="Go" yields the text
    // "Go", and placeholder="" alone yields no node. An empty value is not filtered, so value=""
    // alone gives a node with empty text.
    std::optional<std::string> text = placeholder && !placeholder->empty() ? placeholder : value;
    if (!text) return nullptr;
    Value node = Value::object();
    node["tag"] = "input";
    node["content"] = Value::array({create_text_dict(*text)});
    return node;
}

Value handle_svg(const html::Node& content_selector) {
    Value node = Value::object();
    node["tag"] = "svg";
    // The drawing's whole markup is kept as one string, and its children are never walked.
    node["content"] = StringUtils::clean_text(content_selector.outer_html());
    return node;
}

}  // namespace zanth_tessel::loader::html_nested_base_handler
