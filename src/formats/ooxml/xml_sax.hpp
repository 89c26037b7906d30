#pragma once
// Event-driven reading of a large XML part (libxml2's SAX2 push parser) for the one part that
// grows with the data, worksheets: no tree and no per-node allocation, names and attribute
// values handed over as views valid only during the call. Same safety rules as XmlDocument: no
// network, no document type declaration, libxml2's default limits.
#include <span>
#include <string_view>

namespace zanth_tessel::ooxml {

class PartReader;

struct XmlAttribute {
    std::string_view local;
    std::string_view ns;  // "" when the attribute has no namespace
    std::string_view value;
};

class XmlSaxHandler {
public:
    virtual ~XmlSaxHandler() = default;
    virtual void start(std::string_view ns, std::string_view local, std::span<const XmlAttribute> attributes) = 0;
    virtual void end(std::string_view ns, std::string_view local) = 0;
    // A piece of character data; one text may come in several pieces.
    virtual void characters(std::string_view text) = 0;
};

// Feeds `part` through `handler` as it is inflated. ValueError naming the part on malformed XML
// or a document type declaration; an exception thrown by the handler stops the parse and is
// raised again here.
void parse_xml_events(PartReader& part, XmlSaxHandler& handler);

// The value of the attribute `local` in namespace `ns` (none by default), or null.
const std::string_view* find_attribute(std::span<const XmlAttribute> attributes, std::string_view local,
                                       std::string_view ns = {});

}  // namespace zanth_tessel::ooxml
