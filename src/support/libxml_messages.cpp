#include "support/libxml_messages.hpp"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <utility>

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
// libxml2 calls these from its own frames: what they throw (an allocation failure, a log
// sink's) is kept for the parse's owner to raise once libxml2 has returned.
void take_piece(LibxmlMessages& messages, const char* format, va_list args) noexcept {
    try {
        messages.take(format_piece(format, args));
    } catch (...) {
        messages.keep_failure(std::current_exception());
    }
}

void on_context_message(void* data, const char* format, ...) {
    auto* ctxt = static_cast<xmlParserCtxt*>(data);
    if (ctxt == nullptr || ctxt->_private == nullptr || format == nullptr) return;
    va_list args;
    va_start(args, format);
    take_piece(*static_cast<LibxmlMessages*>(ctxt->_private), format, args);
    va_end(args);
}

void on_thread_message(void* data, const char* format, ...) {
    if (data == nullptr || format == nullptr) return;
    va_list args;
    va_start(args, format);
    take_piece(*static_cast<LibxmlMessages*>(data), format, args);
    va_end(args);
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
    try {
        flush(false);
    } catch (...) {  // a message lost at the end of a parse that already ended otherwise
    }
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

void LibxmlMessages::keep_failure(std::exception_ptr failure) noexcept {
    if (!failure_) failure_ = std::move(failure);
}

void LibxmlMessages::rethrow_failure() {
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

_xmlDoc* read_xml_memory(std::string_view bytes, const char* url, const char* encoding, int options,
                         const std::string& logger_name) {
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return nullptr;
    std::unique_ptr<xmlParserCtxt, FreeContext> ctxt(xmlNewParserCtxt());
    if (!ctxt) return nullptr;
    LibxmlMessages messages(ctxt.get(), logger_name);
    xmlDoc* doc = xmlCtxtReadMemory(ctxt.get(), bytes.data(), static_cast<int>(bytes.size()), url, encoding, options);
    try {
        messages.rethrow_failure();
    } catch (...) {
        xmlFreeDoc(doc);
        throw;
    }
    return doc;
}

}  // namespace zanth_tessel::logging
