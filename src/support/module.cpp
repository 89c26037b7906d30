#include "support/module.hpp"

#include "support/shared_library.hpp"

namespace zanth_tessel::support {

void* module_entry(const std::string& name) {
    // The handle may go: shared objects are opened never to be unmapped.
    const SharedLibrary module(SharedLibrary::own_directory() + "/libzanth_tessel_" + name + ".so");
    return module.symbol(("zt_" + name + "_module").c_str());
}

}  // namespace zanth_tessel::support
