#pragma once
#include <cstdint>

namespace zanth_tessel::py {

// round(x) -> int, half to even.
std::int64_t round(double x);
// round(x, ndigits) -> float, half to even on the decimal value as Python does it.
double round(double x, int ndigits);

}  // namespace zanth_tessel::py
