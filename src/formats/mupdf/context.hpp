#pragma once
// Context: one MuPDF context, owned. A context serves one thread. MuPDF's warnings and errors
// never reach standard error: the first of each since clear_messages() is kept for our own
// messages. The context's user pointer is left to the code built on it (formats/pdf's Context).
#include <string>

extern "C" {
#include <mupdf/fitz.h>
}

namespace zanth_tessel::mupdf {

class Context {
public:
    // RuntimeError when MuPDF cannot start (out of memory).
    Context();
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    fz_context* get() const { return ctx_; }

    // The message of the MuPDF error caught last on this context.
    std::string caught_message() const;
    // What MuPDF reported first since the last clear_messages(): its first error, or its first
    // warning when it gave no error ("" for neither).
    const std::string& first_message() const { return first_error_.empty() ? first_warning_ : first_error_; }
    void clear_messages() {
        first_error_.clear();
        first_warning_.clear();
    }

private:
    static void keep_error(void* self, const char* message);
    static void keep_warning(void* self, const char* message);

    fz_context* ctx_ = nullptr;
    std::string first_error_;
    std::string first_warning_;
};

}  // namespace zanth_tessel::mupdf
