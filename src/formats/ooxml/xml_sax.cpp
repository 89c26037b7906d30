/*
 * Streams a part through libxml2's push parser and passes elements and text to an XmlSaxHandler
 * without building a tree. parse_xml_events reads the first bytes to check the prolog, then feeds
 * the part in chunks; the C callbacks reach the handler through a Session, which also records what
 * goes wrong. An exception from the handler is kept there, the parser is stopped, and the feed
 * step raises it again once libxml2 has returned.
 */
#include "formats/ooxml/xml_sax.hpp"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "formats/ooxml/package.hpp"
#include "formats/ooxml/xml_document.hpp"
#include "support/errors.hpp"
#include "support/libxml_messages.hpp"

namespace zanth_tessel::ooxml {

namespace {

std::string_view view(const xmlChar* s) { return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view{}; }

// What the C callbacks share with the caller: exceptions never cross libxml2's frames.
struct Session {
    XmlSaxHandler* handler = nullptr;
    xmlParserCtxt* ctxt = nullptr;
    std::exception_ptr failure;
    std::string error;           // the first libxml2 error
    bool doctype = false;
    int depth = 0;
    std::vector<XmlAttribute> attributes;

    void stop(std::exception_ptr e) {
        if (!failure) failure = std::move(e);
        xmlStopParser(ctxt);
    }
};

void on_start(void* data, const xmlChar* local, const xmlChar*, const xmlChar* uri, int, const xmlChar**,
              int count, int, const xmlChar** attrs) {
    auto* s = static_cast<Session*>(data);
    // Events that still arrive after a stop must not reach a handler that has already thrown.
    if (s->failure) return;
    // The root counts as depth 1, so 256 nested elements pass and the 257th stops the parse.
    if (++s->depth > kMaxXmlDepth) {
        if (s->error.empty()) s->error = kXmlDepthMessage;
        xmlStopParser(s->ctxt);
        return;
    }
    try {
        // Clearing keeps the vector's capacity, so the storage is reused from element to element.
        s->attributes.clear();
        // Five pointers per attribute: local name, prefix, URI, value start, value end.
        for (int i = 0; i < count; ++i) {
            const xmlChar** a = attrs + 5 * i;
            // The value is not null-terminated, so its length comes from the end pointer.
            s->attributes.push_back({view(a[0]), view(a[2]),
                                     std::string_view(reinterpret_cast<const char*>(a[3]),
                                                      static_cast<std::size_t>(a[4] - a[3]))});
        }
        s->handler->start(view(uri), view(local), s->attributes);
    } catch (...) {
        s->stop(std::current_exception());
    }
}

void on_end(void* data, const xmlChar* local, const xmlChar*, const xmlChar* uri) {
    auto* s = static_cast<Session*>(data);
    --s->depth;
    if (s->failure) return;
    try {
        s->handler->end(view(uri), view(local));
    } catch (...) {
        s->stop(std::current_exception());
    }
}

void on_characters(void* data, const xmlChar* text, int length) {
    auto* s = static_cast<Session*>(data);
    if (s->failure || length <= 0) return;
    try {
        s->handler->characters(std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length)));
    } catch (...) {
        s->stop(std::current_exception());
    }
}

// Backs up the prolog check, for example when a comment longer than the bytes read up front comes
// before the declaration.
void on_doctype(void* data, const xmlChar*, const xmlChar*, const xmlChar*) {
    auto* s = static_cast<Session*>(data);
    s->doctype = true;
    xmlStopParser(s->ctxt);
}

void on_error(void* data, xmlErrorPtr error) {
    auto* s = static_cast<Session*>(data);
    // Later errors are often consequences of the first, so only that one is kept.
    if (!s->error.empty() || !error) return;
    try {
        s->error = xml_error_text(error->message) + " (line " + std::to_string(error->line) + ")";
    } catch (...) {
        s->stop(std::current_exception());
    }
}

struct FreeContext {
    void operator()(xmlParserCtxt* ctxt) const { xmlFreeParserCtxt(ctxt); }
};

}  // namespace

// The result points into the caller's attributes, so inside a handler it is good only during
// start().
const std::string_view* find_attribute(std::span<const XmlAttribute> attributes, std::string_view local,
                                       std::string_view ns) {
    for (const XmlAttribute& a : attributes)
        if (a.ns == ns && a.local == local) return &a.value;
    return nullptr;
}

void parse_xml_events(PartReader& part, XmlSaxHandler& handler) {
    const std::string& label = part.label();
    // The prolog lies at the start: look at it before libxml2 sees anything.
    std::string first;
    char buffer[65536];
    while (first.size() < sizeof buffer) {
        std::size_t n = part.read(buffer, sizeof buffer);
        if (n == 0) break;
        first.append(buffer, n);
    }
    if (has_doctype(first)) throw ValueError(label + ": malformed XML: document type declarations are not allowed");
    init_xml();

    xmlSAXHandler sax{};
    // libxml2 calls the namespace-aware element callbacks only when this marker is set.
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = on_start;
    sax.endElementNs = on_end;
    sax.characters = on_characters;
    sax.cdataBlock = on_characters;
    sax.ignorableWhitespace = on_characters;
    sax.internalSubset = on_doctype;
    sax.serror = on_error;
    Session session;
    session.handler = &handler;
    // Created with no bytes, so no callback runs before session.ctxt is set; the callbacks need it
    // to stop the parser.
    std::unique_ptr<xmlParserCtxt, FreeContext> ctxt(xmlCreatePushParserCtxt(&sax, &session, nullptr, 0, nullptr));
    if (!ctxt) throw RuntimeError(label + ": cannot create an XML parser");
    session.ctxt = ctxt.get();
    logging::LibxmlMessages messages(ctxt.get(), "zanth_tessel.formats.ooxml.xml_sax");
    xmlCtxtUseOptions(ctxt.get(), XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA);

    auto feed = [&](const char* bytes, std::size_t size, bool last) {
        xmlParseChunk(ctxt.get(), bytes, static_cast<int>(size), last ? 1 : 0);
        // Specific causes are tested before the general one: a stopped parse may also look
        // malformed, and that message would hide the handler's own exception.
        messages.rethrow_failure();
        if (session.failure) std::rethrow_exception(session.failure);
        if (session.doctype) throw ValueError(label + ": malformed XML: document type declarations are not allowed");
        if (!session.error.empty() || !ctxt->wellFormed)
            throw ValueError(label + ": malformed XML: " + (session.error.empty() ? std::string("unreadable") : session.error));
    };
    // The first read loop can leave nearly two buffers here: 70,000 bytes go in as 65,536 and then
    // 4,464.
    for (std::size_t at = 0; at < first.size(); at += sizeof buffer)
        feed(first.data() + at, std::min(sizeof buffer, first.size() - at), false);
    // Swapping releases the memory before the long loop; clear() would keep it.
    std::string().swap(first);
    while (std::size_t n = part.read(buffer, sizeof buffer)) feed(buffer, n, false);
    // Tells libxml2 that the input is complete, so that an element left open or a part without
    // content is reported.
    feed(nullptr, 0, true);
}

}  // namespace zanth_tessel::ooxml
