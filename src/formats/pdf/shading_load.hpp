#pragma once
// What loading a shading costs a page run, in its operations (PageRun). MuPDF samples a
// shading's function when it loads the shading (256 times along an axial or radial one, a grid
// for a function-based one), so a shading's load costs its function's size times its samples:
// two thousand shadings sharing a calculator function of 20,000 operators ask for ten billion
// steps from a few hundred kilobytes, where each `sh` counts one operator. The hook in front of
// MuPDF's pdf_load_shading charges this before the load, and a page over its budget loads no more
// shadings.
#include <cstdint>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace zanth_tessel::formats::pdf {

// One operation of a page run stands for this many bytes of function program evaluated once.
inline constexpr double kFunctionBytesPerOperation = 128;

// The operations that loading the shading (or shading pattern) `obj` costs, at least 1. May
// raise a MuPDF error (a damaged object), as loading it would.
std::int64_t shading_load_operations(fz_context* ctx, pdf_obj* obj);

}  // namespace zanth_tessel::formats::pdf
