#include "bindings.hpp"

namespace zt_py {

void bind_parser(py::module_& root) {}

}  // namespace zt_py
