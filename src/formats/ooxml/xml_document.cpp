/*
 * Turns an XML part held in memory into a libxml2 tree and offers small look-ups on it.
 * XmlDocument::parse checks size and prolog, calls init_xml, parses, and returns an object that
 * owns the tree. The functions in namespace xml walk that tree through raw node pointers and
 * string views, which stay valid only while the XmlDocument lives. They treat a null node as
 * nothing found, so look-ups can be chained without checks in between.
 */
#include "formats/ooxml/xml_document.hpp"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <climits>

#include "support/errors.hpp"
#include "support/libxml_messages.hpp"

namespace zanth_tessel::ooxml {

namespace {

struct FreeContext {
    void operator()(xmlParserCtxt* ctxt) const { xmlFreeParserCtxt(ctxt); }
};

}  // namespace

// True when the prolog (before the root element) holds a document type declaration. Shared
// with the event reader (xml_sax).
bool has_doctype(std::string_view content) {
    std::size_t pos = 0;
    while (true) {
        // Each round looks at the next "<" and jumps past a processing instruction or comment, so
        // a "<" inside one is not taken for markup. With an XML declaration, one comment and then
        // a worksheet element, the third "<" is followed by "w", the root, and the answer is
        // false.
        pos = content.find('<', pos);
        if (pos == std::string_view::npos || pos + 1 >= content.size()) return false;
        char next = content[pos + 1];
        if (next == '?') {
            pos = content.find("?>", pos);
            if (pos == std::string_view::npos) return false;
        } else if (content.compare(pos, 4, "<!--") == 0) {
            pos = content.find("-->", pos);
            if (pos == std::string_view::npos) return false;
        } else if (next == '!') {
            // Comments were ruled out just above, so any other "<!" ahead of the root counts as a
            // declaration.
            return true;
        } else {
            return false;
        }
    }
}

void init_xml() {
    static const bool initialised = [] {
        xmlInitParser();
        return true;
    }();
    (void)initialised;
}

std::string xml_error_text(const char* libxml_message) {
    std::string text = libxml_message ? libxml_message : "unknown error";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    // libxml2's own limits (never lifted here): 256 levels of nesting, 10,000,000 characters in
    // one text, name or attribute value.
    if (text.find("Excessive depth") != std::string::npos)
        return kXmlDepthMessage;
    // The depth test has to come first: libxml2's depth message can name the XML_PARSE_HUGE option
    // too and would otherwise be reported as an overlong text. Several spellings are tried because
    // the wording differs from limit to limit.
    if (text.find("XML_PARSE_HUGE") != std::string::npos || text.find("huge") != std::string::npos ||
        text.find("Huge") != std::string::npos || text.find("too big") != std::string::npos ||
        text.find("too long") != std::string::npos)
        return "a text, name or attribute value longer than the reader's limit of 10,000,000 characters";
    return text;
}

XmlDocument XmlDocument::parse(std::string_view content, const std::string& label) {
    if (content.size() > static_cast<std::size_t>(INT_MAX))
        throw ValueError(label + ": XML part too large");
    if (has_doctype(content))
        throw ValueError(label + ": malformed XML: document type declarations are not allowed");
    init_xml();
    std::unique_ptr<xmlParserCtxt, FreeContext> ctxt(xmlNewParserCtxt());
    if (!ctxt) throw RuntimeError(label + ": cannot create an XML parser");
    logging::LibxmlMessages messages(ctxt.get(), "zanth_tessel.formats.ooxml.xml_document");
    // NOCDATA turns CDATA sections into plain text nodes. NOERROR and NOWARNING keep libxml2 from
    // printing its reports; the error is read from the context instead.
    int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
    xmlDoc* doc = xmlCtxtReadMemory(ctxt.get(), content.data(), static_cast<int>(content.size()),
                                    nullptr, nullptr, options);
    // Ownership is taken before the checks below can throw, so the tree is freed on each error
    // path. A null doc just leaves the pointer empty.
    XmlDocument result(doc);
    messages.rethrow_failure();
    if (!doc || !ctxt->wellFormed) {
        const xmlError* error = xmlCtxtGetLastError(ctxt.get());
        std::string where = error ? " (line " + std::to_string(error->line) + ")" : "";
        throw ValueError(label + ": malformed XML: " + xml_error_text(error ? error->message : nullptr) + where);
    }
    // This check is what lets root() promise a non-null pointer.
    if (!xmlDocGetRootElement(doc)) throw ValueError(label + ": malformed XML: no root element");
    return result;
}

const xmlNode* XmlDocument::root() const { return xmlDocGetRootElement(doc_.get()); }

namespace xml {

namespace {
const char* chars(const xmlChar* s) { return reinterpret_cast<const char*>(s); }
}  // namespace

std::string_view local_name(const xmlNode* node) {
    if (!node || node->type != XML_ELEMENT_NODE) return {};
    return chars(node->name);
}

std::string_view ns_uri(const xmlNode* node) {
    if (!node || node->type != XML_ELEMENT_NODE || !node->ns || !node->ns->href) return {};
    return chars(node->ns->href);
}

bool is(const xmlNode* node, std::string_view ns, std::string_view local) {
    return node && node->type == XML_ELEMENT_NODE && local_name(node) == local && ns_uri(node) == ns;
}

const xmlNode* child(const xmlNode* node, std::string_view ns, std::string_view local) {
    if (!node) return nullptr;
    for (const xmlNode* c = node->children; c; c = c->next)
        if (is(c, ns, local)) return c;
    return nullptr;
}

std::vector<const xmlNode*> children(const xmlNode* node, std::string_view ns, std::string_view local) {
    std::vector<const xmlNode*> out;
    if (!node) return out;
    for (const xmlNode* c = node->children; c; c = c->next)
        if (is(c, ns, local)) out.push_back(c);
    return out;
}

std::vector<const xmlNode*> elements(const xmlNode* node) {
    std::vector<const xmlNode*> out;
    if (!node) return out;
    for (const xmlNode* c = node->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) out.push_back(c);
    return out;
}

// Each step takes the first matching child and does not try later siblings. An empty list of names
// returns the node itself.
const xmlNode* path(const xmlNode* node, std::string_view ns, std::initializer_list<std::string_view> locals) {
    for (std::string_view local : locals) {
        node = child(node, ns, local);
        if (!node) return nullptr;
    }
    return node;
}

namespace {
std::optional<std::string> find_attr(const xmlNode* node, std::string_view ns, std::string_view name, bool want_ns) {
    if (!node || node->type != XML_ELEMENT_NODE) return std::nullopt;
    for (const xmlAttr* a = node->properties; a; a = a->next) {
        if (chars(a->name) != name) continue;
        std::string_view href = (a->ns && a->ns->href) ? chars(a->ns->href) : std::string_view{};
        // An unprefixed attribute has no namespace even under a default xmlns, so the plain
        // look-up skips attributes that have one: asking for id does not return r:id.
        if (want_ns ? href != ns : !href.empty()) continue;
        std::string value;
        // An attribute that is present but empty has no child nodes and yields "", which callers
        // can tell from the nullopt of an absent one.
        for (const xmlNode* t = a->children; t; t = t->next)
            if (t->content) value += chars(t->content);
        return value;
    }
    return std::nullopt;
}
}  // namespace

std::optional<std::string> attr(const xmlNode* node, std::string_view name) {
    return find_attr(node, {}, name, false);
}

std::optional<std::string> attr(const xmlNode* node, std::string_view ns, std::string_view name) {
    return find_attr(node, ns, name, true);
}

namespace {
// Recursion stays within the nesting limit that the parser enforced on the tree. Comments and
// processing instructions carry content as well, but their node types are passed over.
void append_text(const xmlNode* node, std::string& out) {
    for (const xmlNode* c = node->children; c; c = c->next) {
        if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
            if (c->content) out += chars(c->content);
        } else if (c->type == XML_ELEMENT_NODE) {
            append_text(c, out);
        }
    }
}
}  // namespace

std::string text(const xmlNode* node) {
    std::string out;
    if (node) append_text(node, out);
    return out;
}

bool on_off(const std::optional<std::string>& value, bool fallback) {
    if (!value) return fallback;
    // The comparison is exact, so "False" and an empty value both count as on.
    return !(*value == "0" || *value == "false" || *value == "off");
}

}  // namespace xml
}  // namespace zanth_tessel::ooxml
