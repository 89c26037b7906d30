#include "bindings.hpp"

namespace zt_py {

void bind_indexer(py::module_& root) {}

}  // namespace zt_py
