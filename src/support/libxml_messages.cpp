#include "support/libxml_messages.hpp"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <memory>

namespace zanth_tessel::logging {
namespace {

std::string format_piece(const char* format, va_list args) {
    char buffer[1024];
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(buffer, sizeof buffer, format, copy);
    va_end(copy);
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < sizeof buffer) return std::string(buffer, static_cast<std::size_t>(n));
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// The validity handlers of a context are called with the context itself (libxml2 finds the
// parser through it), so the route is kept in its `_private`.
void on_context_message(void* data, const char* format, ...) {
    auto* ctxt = static_cast<xmlParserCtxt*>(data);
    if (ctxt == nullptr || ctxt->_private == nullptr || format == nullptr) return;
    va_list args;
    va_start(args, format);
    std::string piece = format_piece(format, args);
    va_end(args);
    static_cast<LibxmlMessages*>(ctxt->_private)->take(piece);
}

void on_thread_message(void* data, const char* format, ...) {
    if (data == nullptr || format == nullptr) return;
    va_list args;
    va_start(args, format);
    std::string piece = format_piece(format, args);
    va_end(args);
    static_cast<LibxmlMessages*>(data)->take(piece);
}

struct FreeContext {
    void operator()(xmlParserCtxt* ctxt) const { xmlFreeParserCtxt(ctxt); }
};

}  // namespace

LibxmlMessages::LibxmlMessages(_xmlParserCtxt* ctxt, const std::string& logger_name)
    : logger_(logger_name), ctxt_(ctxt) {
    // xmlGenericError and its context are this thread's own in a threaded libxml2.
    saved_thread_context_ = xmlGenericErrorContext;
    saved_thread_handler_ = reinterpret_cast<void*>(xmlGenericError);
    xmlSetGenericErrorFunc(this, on_thread_message);
    if (ctxt_ != nullptr) {
        saved_private_ = ctxt_->_private;
        ctxt_->_private = this;
        ctxt_->vctxt.error = on_context_message;
        ctxt_->vctxt.warning = on_context_message;
    }
}

LibxmlMessages::~LibxmlMessages() {
    flush(false);
    xmlSetGenericErrorFunc(saved_thread_context_, reinterpret_cast<xmlGenericErrorFunc>(saved_thread_handler_));
    if (ctxt_ != nullptr) {
        ctxt_->vctxt.error = nullptr;
        ctxt_->vctxt.warning = nullptr;
        ctxt_->_private = saved_private_;
    }
}

void LibxmlMessages::take(std::string_view piece) {
    pending_ += piece;
    if (!pending_.empty() && pending_.back() == '\n') flush(true);
}

void LibxmlMessages::flush(bool with_line) {
    while (!pending_.empty() && (pending_.back() == '\n' || pending_.back() == ' ')) pending_.pop_back();
    if (pending_.empty()) return;
    std::string message = "libxml2: " + pending_;
    pending_.clear();
    if (with_line && ctxt_ != nullptr && ctxt_->input != nullptr) message += " (line " + std::to_string(ctxt_->input->line) + ")";
    logger_.write(Level::warning, message);
}

_xmlDoc* read_xml_memory(std::string_view bytes, const char* url, const char* encoding, int options,
                         const std::string& logger_name) {
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return nullptr;
    std::unique_ptr<xmlParserCtxt, FreeContext> ctxt(xmlNewParserCtxt());
    if (!ctxt) return nullptr;
    LibxmlMessages messages(ctxt.get(), logger_name);
    return xmlCtxtReadMemory(ctxt.get(), bytes.data(), static_cast<int>(bytes.size()), url, encoding, options);
}

}  // namespace zanth_tessel::logging
