#include "formats/pdf/context.hpp"

#include "support/errors.hpp"

namespace zanth_tessel::formats::pdf {

namespace {
// The store caches decoded fonts and images between pages; bounding it keeps memory flat
// however long the document is.
constexpr size_t kStoreLimit = 64u << 20;

void ignore_message(void*, const char*) {}
}  // namespace

Context::Context() : ctx_(fz_new_context(nullptr, nullptr, kStoreLimit)) {
    if (ctx_ == nullptr) throw RuntimeError("Cannot start the PDF engine: out of memory");
    fz_set_warning_callback(ctx_, ignore_message, nullptr);
    fz_set_error_callback(ctx_, ignore_message, nullptr);
}

Context::~Context() { fz_drop_context(ctx_); }

std::string Context::caught_message() const {
    const char* message = fz_caught_message(ctx_);
    return message != nullptr ? std::string(message) : std::string("unknown error");
}

}  // namespace zanth_tessel::formats::pdf
