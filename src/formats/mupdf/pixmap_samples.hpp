#pragma once
// A pixmap's samples as one packed buffer: MuPDF may pad each row to its stride, a Raster holds
// width x bands bytes per row.
#include <cstdint>
#include <vector>

extern "C" {
#include <mupdf/fitz.h>
}

namespace zanth_tessel::mupdf {

// The samples of `pixmap`, row after row, without row padding.
std::vector<std::uint8_t> packed_samples(fz_context* ctx, fz_pixmap* pixmap);

}  // namespace zanth_tessel::mupdf
