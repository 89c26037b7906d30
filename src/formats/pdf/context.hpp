#pragma once
// Context: one MuPDF context, owned. A context serves one thread; each Document has its own.
#include <string>

extern "C" {
#include <mupdf/fitz.h>
}

namespace zanth_tessel::formats::pdf {

class Context {
public:
    // RuntimeError when MuPDF cannot start (out of memory). MuPDF's warnings are silenced: the
    // library reports problems as exceptions, never on standard error.
    Context();
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    fz_context* get() const { return ctx_; }
    // The message of the MuPDF error caught last on this context.
    std::string caught_message() const;

private:
    fz_context* ctx_ = nullptr;
};

}  // namespace zanth_tessel::formats::pdf
