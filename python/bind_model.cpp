#include "bindings.hpp"

namespace zt_py {

void bind_model(py::module_& root) {}

}  // namespace zt_py
