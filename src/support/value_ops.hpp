#pragma once
// Python semantics of values: truthiness and ==.
#include "support/value.hpp"

namespace zanth_tessel::py {

// bool(v): null, false, 0, 0.0, "", [] and {} are false.
bool truthy(const Value& v);
// v == w as Python compares: key order ignored, 1 == 1.0, True == 1.
bool equal(const Value& a, const Value& b);

}  // namespace zanth_tessel::py
