#pragma once
// How many bytes a PDF stream decodes to, measured by decoding it no further than a cap: fonts,
// CMaps and shading functions are charged by their decoded size before MuPDF loads them.
#include <cstdint>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace zanth_tessel::formats::pdf {

// The decoded bytes of the stream `ref`, at most `cap`; 0 for a stream that cannot be read (MuPDF
// meets the damage itself when it loads the object). Calls MuPDF inside fz_try: no exception and
// no longjmp leaves it.
std::int64_t decoded_stream_bytes(fz_context* ctx, pdf_obj* ref, std::int64_t cap);

}  // namespace zanth_tessel::formats::pdf
