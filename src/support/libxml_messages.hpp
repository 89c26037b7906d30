#pragma once
// libxml2 writes the messages it is not told to keep (a validity error such as a repeated
// xml:id, which its NOERROR option does not silence, or a message raised without a parser
// context) to standard error, with a line of the document under it. LibxmlMessages sends them to
// one of our loggers instead, at warning level, without document text, for the life of one
// parse: the parser context's own handlers, and this thread's handler for messages raised
// without a context. Nothing process-wide is changed, so parses on other threads keep theirs.
#include <exception>
#include <string>
#include <string_view>

#include "support/logger.hpp"

struct _xmlParserCtxt;
struct _xmlDoc;

namespace zanth_tessel::logging {

class LibxmlMessages {
public:
    // `ctxt` may be null: then only the thread's messages are routed. Its `_private` is used.
    LibxmlMessages(_xmlParserCtxt* ctxt, const std::string& logger_name);
    ~LibxmlMessages();
    LibxmlMessages(const LibxmlMessages&) = delete;
    LibxmlMessages& operator=(const LibxmlMessages&) = delete;

    // Takes one message piece (libxml2 may write a message in several).
    void take(std::string_view piece);
    // What a handler caught, kept until libxml2 has returned; rethrow_failure raises it there.
    void keep_failure(std::exception_ptr failure) noexcept;
    void rethrow_failure();

private:
    // `with_line`: while libxml2 is at the place the message is about.
    void flush(bool with_line);

    Logger logger_;
    _xmlParserCtxt* ctxt_;
    void* saved_private_ = nullptr;
    void* saved_thread_context_ = nullptr;
    void* saved_thread_handler_ = nullptr;
    std::string pending_;
    std::exception_ptr failure_;
};

// xmlCtxtReadMemory on a context of its own whose messages go to `logger_name`: what
// xmlReadMemory does, quietly. The caller frees the document (null when there is none).
_xmlDoc* read_xml_memory(std::string_view bytes, const char* url, const char* encoding, int options,
                         const std::string& logger_name);

}  // namespace zanth_tessel::logging
