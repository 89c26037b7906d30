#include "formats/pdf/stream_length.hpp"

namespace zanth_tessel::formats::pdf {

std::int64_t decoded_stream_bytes(fz_context* ctx, pdf_obj* ref, std::int64_t cap) {
    // MuPDF errors leave by longjmp: nothing here has a destructor.
    fz_stream* stream = nullptr;
    size_t length = 0;
    fz_var(stream);
    fz_var(length);
    fz_try(ctx) {
        stream = pdf_open_stream(ctx, ref);
        length = fz_skip(ctx, stream, static_cast<size_t>(cap));
    }
    fz_always(ctx) { fz_drop_stream(ctx, stream); }
    fz_catch(ctx) { length = 0; }
    return static_cast<std::int64_t>(length);
}

}  // namespace zanth_tessel::formats::pdf
