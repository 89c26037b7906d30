#pragma once
// A parsed XML part (libxml2) and the few namespace-aware look-ups the Office readers need.
// Parsing never touches the network, refuses document type declarations (no Office part has
// one, and they are the door to entity expansion attacks) and keeps libxml2's depth limits.
#include <libxml/tree.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zanth_tessel::ooxml {

class XmlDocument {
public:
    // Parses `content`; ValueError naming `label` (file and part) on malformed XML.
    static XmlDocument parse(std::string_view content, const std::string& label);

    // The root element; never null.
    const xmlNode* root() const;

private:
    struct Free {
        void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
    };
    explicit XmlDocument(xmlDoc* doc) : doc_(doc) {}
    std::unique_ptr<xmlDoc, Free> doc_;
};

// Initialises libxml2's global state once per process. libxml2 does it lazily on first use,
// which races when that first use happens on several threads at once: every parse calls this.
void init_xml();

// The deepest element nesting any part may have: libxml2's tree parser stops there, and the
// event reader applies the same bound itself (libxml2's push parser does not).
inline constexpr int kMaxXmlDepth = 256;
inline constexpr const char* kXmlDepthMessage = "elements nested more than 256 levels deep, the reader's nesting limit";

// A libxml2 error message as our error text: trailing blanks removed, and a limit that libxml2
// names by its option ("use XML_PARSE_HUGE option") said in our words: which limit was reached.
std::string xml_error_text(const char* libxml_message);

// True when the prolog of `content` holds a document type declaration.
bool has_doctype(std::string_view content);

namespace xml {

// Whether `node` is an element named `local` in namespace `ns`.
bool is(const xmlNode* node, std::string_view ns, std::string_view local);
// The local name of an element ("" for other nodes).
std::string_view local_name(const xmlNode* node);
// The namespace URI of an element ("" when it has none).
std::string_view ns_uri(const xmlNode* node);
// The first child element `ns`:`local`, or null.
const xmlNode* child(const xmlNode* node, std::string_view ns, std::string_view local);
// Every child element `ns`:`local`, in order.
std::vector<const xmlNode*> children(const xmlNode* node, std::string_view ns, std::string_view local);
// Every child element, in order.
std::vector<const xmlNode*> elements(const xmlNode* node);
// Follows a path of child elements in one namespace; null when a step is missing.
const xmlNode* path(const xmlNode* node, std::string_view ns, std::initializer_list<std::string_view> locals);
// An attribute without namespace / in namespace `ns`.
std::optional<std::string> attr(const xmlNode* node, std::string_view name);
std::optional<std::string> attr(const xmlNode* node, std::string_view ns, std::string_view name);
// The concatenated text of the node's descendant text nodes.
std::string text(const xmlNode* node);
// An OOXML on/off value: absent -> `fallback`; "0", "false", "off" -> false; anything else true.
bool on_off(const std::optional<std::string>& value, bool fallback);

}  // namespace xml
}  // namespace zanth_tessel::ooxml
