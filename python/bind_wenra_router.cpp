#include "bindings.hpp"

namespace zt_py {

void bind_wenra_router(py::module_& root) {}

}  // namespace zt_py
