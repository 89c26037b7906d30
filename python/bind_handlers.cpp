#include "bindings.hpp"

namespace zt_py {

void bind_handlers(py::module_& root) {}

}  // namespace zt_py
