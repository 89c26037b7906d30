#pragma once
// A forward-only reader over an XML part (libxml2's text reader), for parts too large to hold as
// a tree: worksheets. Same safety rules as XmlDocument: no network, no document type
// declaration, libxml2's default limits.
#include <libxml/xmlreader.h>

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zanth_tessel::ooxml {

class PartReader;

class XmlStream {
public:
    // ValueError naming `label` when the prolog holds a document type declaration.
    XmlStream(std::string_view content, std::string label);
    // Reads the part as it is inflated: only the reader's buffer is held, never the whole part.
    explicit XmlStream(PartReader& part);
    // libxml2 holds this object's address (for the part's bytes): it stays where it was made.
    XmlStream(const XmlStream&) = delete;
    XmlStream& operator=(const XmlStream&) = delete;

    // Moves to the next node; false at the end. ValueError naming the label on malformed XML.
    bool next();

    bool is_start() const;  // an element's start tag (also of an empty element)
    bool is_end() const;    // an element's end tag (never reported for an empty element)
    bool is_empty() const;  // the start tag of an element without content
    bool is(std::string_view ns, std::string_view local) const;
    int depth() const;
    std::optional<std::string> attr(const char* name) const;
    // The text content of the current element; the reader stays on its start tag.
    std::string text() const;

private:
    struct Free {
        void operator()(xmlTextReader* reader) const { xmlFreeTextReader(reader); }
    };
    static int read_part(void* context, char* buffer, int size);

    std::string label_;
    std::string error_;
    PartReader* part_ = nullptr;
    std::string pending_;        // the part's first bytes, read for the prolog check
    std::size_t pending_at_ = 0;
    std::exception_ptr failure_; // an error of the part reader, raised again by next()
    std::unique_ptr<xmlTextReader, Free> reader_;
};

}  // namespace zanth_tessel::ooxml
