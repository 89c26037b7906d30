/*
 * Walks an XML part node by node with libxml2's text reader, from memory or straight from a
 * PartReader. Both constructors check the prolog before creating the reader; next() then has to
 * return true before the queries about the current node mean anything. With a PartReader, libxml2
 * pulls bytes through read_part, which first replays pending_ and then reads on. Parse errors are
 * kept in error_ and read errors in failure_, and next() turns both into exceptions.
 */
#include "formats/ooxml/xml_stream.hpp"

#include <climits>

#include <cstring>

#include "formats/ooxml/package.hpp"
#include "formats/ooxml/xml_document.hpp"
#include "support/errors.hpp"

namespace zanth_tessel::ooxml {


namespace {

const char* chars(const xmlChar* s) { return reinterpret_cast<const char*>(s); }

void on_error(void* arg, xmlErrorPtr error) {
    auto* message = static_cast<std::string*>(arg);
    if (!message->empty() || !error) return;
    *message = xml_error_text(error->message) + " (line " + std::to_string(error->line) + ")";
}

}  // namespace

XmlStream::XmlStream(std::string_view content, std::string label) : label_(std::move(label)) {
    if (content.size() > static_cast<std::size_t>(INT_MAX)) throw ValueError(label_ + ": XML part too large");
    if (has_doctype(content))
        throw ValueError(label_ + ": malformed XML: document type declarations are not allowed");
    init_xml();
    reader_.reset(xmlReaderForMemory(content.data(), static_cast<int>(content.size()), nullptr, nullptr,
                                     XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA));
    if (!reader_) throw RuntimeError(label_ + ": cannot create an XML reader");
    xmlTextReaderSetStructuredErrorHandler(reader_.get(), on_error, &error_);
}

// The part is held by pointer and must outlive this stream.
XmlStream::XmlStream(PartReader& part) : label_(part.label()), part_(&part) {
    // The prolog lies at the start: look at it before libxml2 sees anything.
    char buffer[65536];
    while (pending_.size() < sizeof buffer) {
        std::size_t n = part.read(buffer, sizeof buffer);
        if (n == 0) break;
        pending_.append(buffer, n);
    }
    if (has_doctype(pending_))
        throw ValueError(label_ + ": malformed XML: document type declarations are not allowed");
    init_xml();
    // pending_ has to be filled by now, since libxml2 may call read_part as soon as the reader is
    // made. The close callback is null because the part belongs to the caller.
    reader_.reset(xmlReaderForIO(&XmlStream::read_part, nullptr, this, nullptr, nullptr,
                                 XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA));
    if (!reader_) throw RuntimeError(label_ + ": cannot create an XML reader");
    xmlTextReaderSetStructuredErrorHandler(reader_.get(), on_error, &error_);
}

// libxml2 pulls the bytes through this; an exception must not cross its C frames.
int XmlStream::read_part(void* context, char* buffer, int size) {
    auto* self = static_cast<XmlStream*>(context);
    if (size <= 0) return 0;
    if (self->pending_at_ < self->pending_.size()) {
        // libxml2 chooses the size: 70,000 pending bytes asked for in pieces of 4,000 take 18
        // calls, the last one giving 2,000.
        std::size_t n = std::min(self->pending_.size() - self->pending_at_, static_cast<std::size_t>(size));
        std::memcpy(buffer, self->pending_.data() + self->pending_at_, n);
        self->pending_at_ += n;
        if (self->pending_at_ == self->pending_.size()) std::string().swap(self->pending_);
        if (self->pending_.empty()) self->pending_at_ = 0;
        return static_cast<int>(n);
    }
    // Zero tells libxml2 that the input has ended, -1 that it failed. Once a read has failed, the
    // part is not read again.
    if (!self->part_ || self->failure_) return self->failure_ ? -1 : 0;
    try {
        return static_cast<int>(self->part_->read(buffer, static_cast<std::size_t>(size)));
    } catch (...) {
        self->failure_ = std::current_exception();
        return -1;
    }
}

bool XmlStream::next() {
    int rc = xmlTextReaderRead(reader_.get());
    // Tested first, because a failed read can also show up as an XML error, which would hide the
    // real cause.
    if (failure_) std::rethrow_exception(failure_);
    if (rc == 1 && xmlTextReaderNodeType(reader_.get()) == XML_READER_TYPE_DOCUMENT_TYPE)
        throw ValueError(label_ + ": malformed XML: document type declarations are not allowed");
    // A recorded error counts even when a node was delivered along with it.
    if (rc < 0 || !error_.empty())
        throw ValueError(label_ + ": malformed XML: " + (error_.empty() ? std::string("unreadable") : error_));
    return rc == 1;
}

bool XmlStream::is_start() const { return xmlTextReaderNodeType(reader_.get()) == XML_READER_TYPE_ELEMENT; }
bool XmlStream::is_end() const { return xmlTextReaderNodeType(reader_.get()) == XML_READER_TYPE_END_ELEMENT; }
bool XmlStream::is_empty() const { return xmlTextReaderIsEmptyElement(reader_.get()) == 1; }
int XmlStream::depth() const { return xmlTextReaderDepth(reader_.get()); }

// An element without a namespace has a null URI and does not match even an empty ns, whereas
// xml::is does match there.
bool XmlStream::is(std::string_view ns, std::string_view local) const {
    const xmlChar* name = xmlTextReaderConstLocalName(reader_.get());
    const xmlChar* uri = xmlTextReaderConstNamespaceUri(reader_.get());
    return name && uri && chars(name) == local && chars(uri) == ns;
}

// Takes the name as written in the tag, prefix included. The value is libxml2's allocation, so it
// is copied and released with xmlFree.
std::optional<std::string> XmlStream::attr(const char* name) const {
    xmlChar* value = xmlTextReaderGetAttribute(reader_.get(), reinterpret_cast<const xmlChar*>(name));
    if (!value) return std::nullopt;
    std::string out = chars(value);
    xmlFree(value);
    return out;
}

std::string XmlStream::text() const {
    xmlChar* value = xmlTextReaderReadString(reader_.get());
    if (!value) return {};
    std::string out = chars(value);
    xmlFree(value);
    return out;
}

}  // namespace zanth_tessel::ooxml
