#include "bindings.hpp"

namespace zt_py {

void bind_loader(py::module_& root) {}

}  // namespace zt_py
