#include "bindings.hpp"

namespace zt_py {

void bind_chunker(py::module_& root) {}

}  // namespace zt_py
