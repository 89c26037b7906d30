/*
 * Wraps dlopen and dlsym so that a failure becomes an ImportError carrying the loader's own
 * message, and finds the folder of the object holding this code.
 */
#include "support/shared_library.hpp"

#include <dlfcn.h>

#include "support/errors.hpp"

namespace zanth_tessel::support {

namespace {

std::string loader_message(const std::string& fallback) {
    const char* err = ::dlerror();
    return err != nullptr ? std::string(err) : fallback;
}

}  // namespace

// The pending dlerror is cleared first, so a message read after a failure belongs to this dlopen.
SharedLibrary::SharedLibrary(const std::string& name) : name_(name) {
    ::dlerror();
    handle_ = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle_ == nullptr) throw ImportError(loader_message(name + ": cannot be loaded"));
}

SharedLibrary::~SharedLibrary() {
    if (handle_ != nullptr) ::dlclose(handle_);
}

void* SharedLibrary::symbol(const char* symbol) const {
    ::dlerror();
    void* address = ::dlsym(handle_, symbol);
    if (address == nullptr) throw ImportError(loader_message(name_ + ": no symbol " + symbol));
    return address;
}

std::string SharedLibrary::own_directory() {
    Dl_info info{};
    // dladdr maps an address to the object containing it, so passing this function's own address
    // finds the right file.
    if (::dladdr(reinterpret_cast<void*>(&SharedLibrary::own_directory), &info) == 0 ||
        info.dli_fname == nullptr) {
        return ".";
    }
    std::string path = info.dli_fname;
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace zanth_tessel::support
