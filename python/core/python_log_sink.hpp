#pragma once
// The library's log records go to Python's logging, under the library's logger names.

namespace zt_py {

// Installed once as the module loads: the standard-error sink is off from then on.
void install_python_log_sink();

}  // namespace zt_py
