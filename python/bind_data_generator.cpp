#include "bindings.hpp"

namespace zt_py {

void bind_data_generator(py::module_& root) {}

}  // namespace zt_py
