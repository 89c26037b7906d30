#pragma once
// A handle on one node of a parsed HTML page: an element or a text node. Handles do not own
// anything; they stay valid while their HtmlDocument lives.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct _xmlNode;

namespace zanth_tessel::html {

class Node;
class PageBudget;
using NodeList = std::vector<Node>;

class Node {
public:
    Node() = default;
    explicit Node(_xmlNode* node) : node_(node) {}

    bool is_element() const;
    bool is_text() const;

    // The element's tag name as the parser reports it (lower case); nullopt for a text node.
    std::optional<std::string> name() const;
    // The same without a copy: empty for a text node. Valid while the document lives.
    std::string_view tag_name() const;
    // The attribute's value as parsed; nullopt when absent (an empty attribute gives "").
    std::optional<std::string> attribute(std::string_view name) const;
    // Whether the element has the attribute, its value unread.
    bool has_attribute(std::string_view name) const;
    // Every attribute in source order (a repeated name appears once: the parser keeps the first).
    std::vector<std::pair<std::string, std::string>> attributes() const;

    // The text children and element children in document order (no comments, no processing
    // instructions). Empty for a text node.
    NodeList children() const;
    // The first of children() and the one after this node among its parent's children(): a walk
    // of them without building the list. Empty handles past the end.
    Node first_child() const;
    Node next_sibling() const;
    // The element children in document order.
    NodeList element_children() const;
    // The parent element, or an empty handle.
    Node parent() const;
    // This element and the elements below it named `name` (or any of `names`), in document
    // order: what "descendant-or-self::NAME" selects, found by one walk of the tree. libxml2's
    // XPath takes time quadratic in the matches for a step with a predicate ("//a[@href]": 200 s
    // on a page of 62,000 links), so pages with many matches are walked.
    NodeList self_and_descendants_named(std::string_view name) const;
    NodeList self_and_descendants_named(std::initializer_list<std::string_view> names) const;

    // A text node's text (character references decoded); an element's string value (all its
    // descendant text).
    std::string text() const;
    // A text node's own text without a copy (empty for an element): what text() gives for it.
    std::string_view own_text() const;
    // The markup of the node without the text that follows it: the HTML serialisation of an
    // element (start tag, descendants, end tag), or a text node's text.
    std::string outer_html() const;

    // XPath relative to this node; the node-set result in document order. A result that is not a
    // node set (name(), count(), ...) throws ValueError; use xpath_string for those.
    NodeList xpath(const char* expression) const;
    // The string value of an XPath expression relative to this node.
    std::string xpath_string(const char* expression) const;

    // The budget of the page the node belongs to; nullptr for an empty handle.
    PageBudget* budget() const;

    bool empty() const { return node_ == nullptr; }
    _xmlNode* raw() const { return node_; }
    friend bool operator==(const Node& a, const Node& b) { return a.node_ == b.node_; }

private:
    _xmlNode* node_ = nullptr;
};

// The attribute of the first node of `list` (a selector list's `attrib`): nullopt when the list is
// empty or the attribute is absent.
std::optional<std::string> first_attribute(const NodeList& list, std::string_view name);

}  // namespace zanth_tessel::html
