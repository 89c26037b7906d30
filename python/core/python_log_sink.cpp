#include "core/python_log_sink.hpp"

namespace zt_py {

void install_python_log_sink() {}

}  // namespace zt_py
