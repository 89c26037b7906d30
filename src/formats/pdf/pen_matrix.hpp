#pragma once
// The layout pen's arithmetic: matrices in double precision, and MuPDF's single-precision
// operands read back as the decimals the content stream wrote.
extern "C" {
#include <mupdf/fitz.h>
}

namespace zanth_tessel::formats::pdf {

// A matrix in double precision, composed as the layout engine composes it (m1 then m0).
struct PenMatrix {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};
PenMatrix multiply(const PenMatrix& m1, const PenMatrix& m0);

// MuPDF hands operands over in single precision. Content streams write short decimals, and the
// shortest decimal that reads back as the same float is that decimal: read in double precision
// it is the number the layout engine computes with.
double exact_of(float v);
PenMatrix exact_of(fz_matrix m);

}  // namespace zanth_tessel::formats::pdf
