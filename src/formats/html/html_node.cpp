/*
 * Reads a libxml2 HTML tree through bare node pointers. Accessors check the kind of node first, so
 * an empty handle, or a text node asked for something only elements have, gives an empty result.
 * Plain lookups follow libxml2's child, sibling and parent links directly; xpath() and
 * xpath_string() go through evaluate(), which builds a new context for each call and throws on a
 * bad expression. What libxml2 allocates is held in a unique_ptr with a matching deleter, so a
 * throw releases it too, while the nodes stay the document's.
 */
#include "formats/html/html_node.hpp"

#include <libxml/HTMLtree.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "support/errors.hpp"

namespace zanth_tessel::html {
namespace {

const char* chars(const xmlChar* s) { return reinterpret_cast<const char*>(s); }

// The HTML parser can store script and style content as CDATA nodes, so both kinds count as text.
bool is_text_like(const xmlNode* n) { return n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE; }

struct FreeXPathContext {
    void operator()(xmlXPathContext* c) const { xmlXPathFreeContext(c); }
};
// Frees the result and its node set, not the nodes listed in it, so handles taken from a result
// outlive it.
struct FreeXPathObject {
    void operator()(xmlXPathObject* o) const { xmlXPathFreeObject(o); }
};
struct FreeBuffer {
    void operator()(xmlBuffer* b) const { xmlBufferFree(b); }
};
struct FreeOutput {
    void operator()(xmlOutputBuffer* b) const { xmlOutputBufferClose(b); }
};
// Strings from libxml2 go back through xmlFree, because its allocator can be replaced and need not
// match delete.
struct FreeChars {
    void operator()(xmlChar* s) const { xmlFree(s); }
};

using XPathResult = std::unique_ptr<xmlXPathObject, FreeXPathObject>;

// Returns null only for a null node, without looking at the expression: on an empty handle even a
// malformed one does not throw. The result does not need the context, which is freed on return.
XPathResult evaluate(xmlNode* node, const char* expression) {
    if (node == nullptr) return nullptr;
    std::unique_ptr<xmlXPathContext, FreeXPathContext> ctx(xmlXPathNewContext(node->doc));
    if (!ctx) throw RuntimeError("out of memory creating an XPath context");
    // Makes relative steps start at this node. A path that begins with "/" still starts at the
    // document, so a search below the node needs ".//td", not "//td".
    ctx->node = node;
    // A malformed expression becomes our ValueError below; without a handler of its own the
    // context would also print libxml2's message to standard error.
    ctx->error = [](void*, xmlError*) {};
    XPathResult result(xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expression), ctx.get()));
    if (!result) throw ValueError(std::string("invalid XPath expression: ") + expression);
    return result;
}

}  // namespace

bool Node::is_element() const { return node_ != nullptr && node_->type == XML_ELEMENT_NODE; }
bool Node::is_text() const { return node_ != nullptr && is_text_like(node_); }

std::optional<std::string> Node::name() const {
    if (!is_element()) return std::nullopt;
    return std::string(chars(node_->name));
}

std::string_view Node::tag_name() const { return is_element() ? std::string_view(chars(node_->name)) : std::string_view(); }

std::optional<std::string> Node::attribute(std::string_view name) const {
    if (!is_element()) return std::nullopt;
    for (xmlAttr* a = node_->properties; a != nullptr; a = a->next) {
        // An exact, case-sensitive comparison: the HTML parser lower-cases attribute names, so
        // `name` must be lower case to match.
        if (name != chars(a->name)) continue;
        // The parser gives an attribute one text child: its text is the value, read in place
        // (libxml2's join of the children would copy it once more).
        const xmlNode* only = a->children;
        if (only != nullptr && only->next == nullptr && only->type == XML_TEXT_NODE)
            return only->content != nullptr ? std::string(chars(only->content)) : std::string();
        // Reached with no child or with several. An attribute written without a value, as in
        // <input disabled>, has none: libxml2 then returns null, which becomes "" so that it
        // differs from an absent attribute.
        std::unique_ptr<xmlChar, FreeChars> value(xmlNodeListGetString(node_->doc, a->children, 1));
        return value ? std::string(chars(value.get())) : std::string();
    }
    return std::nullopt;
}

bool Node::has_attribute(std::string_view name) const {
    if (!is_element()) return false;
    for (xmlAttr* a = node_->properties; a != nullptr; a = a->next)
        if (name == chars(a->name)) return true;
    return false;
}

std::vector<std::pair<std::string, std::string>> Node::attributes() const {
    std::vector<std::pair<std::string, std::string>> out;
    if (!is_element()) return out;
    for (xmlAttr* a = node_->properties; a != nullptr; a = a->next) {
        std::unique_ptr<xmlChar, FreeChars> value(xmlNodeListGetString(node_->doc, a->children, 1));
        out.emplace_back(chars(a->name), value ? chars(value.get()) : "");
    }
    return out;
}

NodeList Node::children() const {
    NodeList out;
    if (!is_element()) return out;
    for (xmlNode* c = node_->children; c != nullptr; c = c->next)
        if (c->type == XML_ELEMENT_NODE || is_text_like(c)) out.emplace_back(c);
    return out;
}

namespace {

// Skips comments and other nodes that are neither element nor text, starting with `c` itself. It
// gives null at the end of the list, which the callers wrap as an empty handle.
xmlNode* child_from(xmlNode* c) {
    while (c != nullptr && c->type != XML_ELEMENT_NODE && !is_text_like(c)) c = c->next;
    return c;
}

}  // namespace

Node Node::first_child() const { return is_element() ? Node(child_from(node_->children)) : Node(); }

// Works from a text node as well as from an element, so a loop can start at first_child() and step
// until empty().
Node Node::next_sibling() const { return node_ == nullptr ? Node() : Node(child_from(node_->next)); }

NodeList Node::element_children() const {
    NodeList out;
    if (!is_element()) return out;
    for (xmlNode* c = node_->children; c != nullptr; c = c->next)
        if (c->type == XML_ELEMENT_NODE) out.emplace_back(c);
    return out;
}

NodeList Node::self_and_descendants_named(std::string_view name) const {
    return self_and_descendants_named({name});
}

NodeList Node::self_and_descendants_named(std::initializer_list<std::string_view> names) const {
    NodeList out;
    if (!is_element()) return out;
    // Asked of every element of the page: a name is compared only where its first letter matches.
    auto named = [&](const xmlChar* tag) {
        // The comparison needs the end check: "a" equals the first byte of "abbr", but tag[1] is
        // 'b', not 0, so it does not match. A tag shorter than the name already differs at its
        // terminating 0, so tag[name.size()] is not read past its end.
        for (std::string_view name : names)
            if (!name.empty() && tag[0] == static_cast<unsigned char>(name[0]) &&
                std::strncmp(chars(tag), name.data(), name.size()) == 0 && tag[name.size()] == 0)
                return true;
        return false;
    };
    // Iterative: a page may nest deeper than the stack allows.
    for (xmlNode* n = node_; n != nullptr;) {
        if (n->name != nullptr && named(n->name)) out.emplace_back(n);
        xmlNode* next = n->children;
        while (next != nullptr && next->type != XML_ELEMENT_NODE) next = next->next;
        // With no element below, climb until an ancestor has a later element sibling. The climb
        // stops at node_ before looking at its siblings, so the walk stays inside the subtree and
        // ends with `next` null.
        if (next == nullptr) {
            for (xmlNode* up = n; up != node_ && next == nullptr; up = up->parent) {
                for (next = up->next; next != nullptr && next->type != XML_ELEMENT_NODE;) next = next->next;
            }
        }
        n = next;
    }
    return out;
}

// The cast relies on the document's _private field holding a PageBudget pointer or null; storing
// anything else there breaks it.
PageBudget* Node::budget() const {
    if (node_ == nullptr || node_->doc == nullptr) return nullptr;
    return static_cast<PageBudget*>(node_->doc->_private);
}

// The root element's parent is the document node, which is not an element, so climbing from any
// element ends in an empty handle.
Node Node::parent() const {
    if (node_ == nullptr || node_->parent == nullptr || node_->parent->type != XML_ELEMENT_NODE) return Node();
    return Node(node_->parent);
}

std::string Node::text() const {
    if (node_ == nullptr) return "";
    if (is_text_like(node_)) return node_->content ? chars(node_->content) : "";
    std::unique_ptr<xmlChar, FreeChars> content(xmlNodeGetContent(node_));
    return content ? chars(content.get()) : "";
}

// The view points into the tree, so it must not be used once the node's content changes or the
// document is freed.
std::string_view Node::own_text() const {
    if (!is_text() || node_->content == nullptr) return {};
    return chars(node_->content);
}

std::string Node::outer_html() const {
    if (node_ == nullptr) return "";
    if (is_text_like(node_)) return text();
    std::unique_ptr<xmlBuffer, FreeBuffer> buffer(xmlBufferCreate());
    if (!buffer) throw RuntimeError("out of memory serialising HTML");
    {
        // The inner scope matters: closing the output buffer flushes what it still holds into
        // `buffer`, so reading `buffer` before that could miss the end of the markup.
        std::unique_ptr<xmlOutputBuffer, FreeOutput> out(xmlOutputBufferCreateBuffer(buffer.get(), nullptr));
        if (!out) throw RuntimeError("out of memory serialising HTML");
        // Format 0 adds no indentation or line breaks of the serialiser's own.
        htmlNodeDumpFormatOutput(out.get(), node_->doc, node_, nullptr, 0);
    }
    return std::string(chars(xmlBufferContent(buffer.get())), static_cast<std::size_t>(xmlBufferLength(buffer.get())));
}

NodeList Node::xpath(const char* expression) const {
    NodeList out;
    XPathResult result = evaluate(node_, expression);
    if (!result) return out;
    // count(//p) gives a number and name() a string, so neither can become a list of nodes.
    if (result->type != XPATH_NODESET) throw ValueError(std::string("XPath result is not a node set: ") + expression);
    // libxml2 may represent an empty node set by a null pointer.
    if (result->nodesetval == nullptr) return out;
    out.reserve(static_cast<std::size_t>(result->nodesetval->nodeNr));
    for (int i = 0; i < result->nodesetval->nodeNr; ++i) out.emplace_back(result->nodesetval->nodeTab[i]);
    return out;
}

// Accepts any result type: count(//p) on a page with three paragraphs gives "3", and a node set
// gives the string value of its first node, or "" when it is empty.
std::string Node::xpath_string(const char* expression) const {
    XPathResult result = evaluate(node_, expression);
    if (!result) return "";
    std::unique_ptr<xmlChar, FreeChars> s(xmlXPathCastToString(result.get()));
    return s ? chars(s.get()) : "";
}

// Only the first node is asked: if it lacks the attribute the answer is nullopt, even when a later
// node has it.
std::optional<std::string> first_attribute(const NodeList& list, std::string_view name) {
    if (list.empty()) return std::nullopt;
    return list.front().attribute(name);
}

}  // namespace zanth_tessel::html
