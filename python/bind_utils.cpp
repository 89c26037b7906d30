#include "bindings.hpp"

namespace zt_py {

void bind_utils(py::module_& root) {}

}  // namespace zt_py
