#include "bindings.hpp"

namespace zt_py {

void bind_downloader(py::module_& root) {}

}  // namespace zt_py
