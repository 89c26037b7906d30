#pragma once
// Modules: parts of the library built as shared objects of their own beside it
// (libzanth_tessel_<name>.so), so that their heavy dependencies are loaded at first use only.
#include <string>

namespace zanth_tessel::support {

// The entry `zt_<name>_module` of libzanth_tessel_<name>.so in the library's folder, cast by the
// caller to the entry's declared type. Throws ImportError naming the object and carrying the
// loader's message when it cannot be loaded. The object stays loaded for the process's life.
void* module_entry(const std::string& name);

}  // namespace zanth_tessel::support
