#include "bindings.hpp"

namespace zt_py {

void bind_validator(py::module_& root) {}

}  // namespace zt_py
