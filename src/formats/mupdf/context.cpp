#include "formats/mupdf/context.hpp"

#include "support/errors.hpp"

namespace zanth_tessel::mupdf {

namespace {
// The store caches decoded fonts and images between pages; bounding it keeps memory flat
// however long the document is.
constexpr size_t kMupdfStoreLimit = 64u << 20;

// Called from inside MuPDF: nothing may throw out of it.
void keep_first_message(std::string& kept, const char* message) {
    if (!kept.empty() || message == nullptr) return;
    try {
        kept = message;
    } catch (...) {
    }
}
}  // namespace

Context::Context() : ctx_(fz_new_context(nullptr, nullptr, kMupdfStoreLimit)) {
    if (ctx_ == nullptr) throw RuntimeError("Cannot start the PDF engine: out of memory");
    fz_set_warning_callback(ctx_, keep_warning, this);
    fz_set_error_callback(ctx_, keep_error, this);
}

Context::~Context() { fz_drop_context(ctx_); }

void Context::keep_error(void* self, const char* message) {
    keep_first_message(static_cast<Context*>(self)->first_error_, message);
}

void Context::keep_warning(void* self, const char* message) {
    keep_first_message(static_cast<Context*>(self)->first_warning_, message);
}

std::string Context::caught_message() const {
    const char* message = fz_caught_message(ctx_);
    return message != nullptr ? std::string(message) : std::string("unknown error");
}

}  // namespace zanth_tessel::mupdf
