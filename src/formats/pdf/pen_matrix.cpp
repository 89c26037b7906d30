#include "formats/pdf/pen_matrix.hpp"

#include <charconv>
#include <cmath>

namespace zanth_tessel::formats::pdf {

PenMatrix multiply(const PenMatrix& m1, const PenMatrix& m0) {
    return {m0.a * m1.a + m0.c * m1.b, m0.b * m1.a + m0.d * m1.b, m0.a * m1.c + m0.c * m1.d,
            m0.b * m1.c + m0.d * m1.d, m0.a * m1.e + m0.c * m1.f + m0.e, m0.b * m1.e + m0.d * m1.f + m0.f};
}
double exact_of(float v) {
    if (!std::isfinite(v)) return v;
    // A whole number below 2^24 is its own shortest decimal (every integer there is a float, and
    // a shorter decimal would be another integer): most operands (0, 1, font sizes) are.
    if (std::fabs(v) < 16777216.0f && v == std::trunc(v)) return v;
    char buf[32];
    const auto written = std::to_chars(buf, buf + sizeof buf, v);
    double out = v;
    if (written.ec == std::errc()) std::from_chars(buf, written.ptr, out);
    return out;
}

PenMatrix exact_of(fz_matrix m) { return {exact_of(m.a), exact_of(m.b), exact_of(m.c), exact_of(m.d), exact_of(m.e), exact_of(m.f)}; }

}  // namespace zanth_tessel::formats::pdf
