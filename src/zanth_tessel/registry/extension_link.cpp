/*
 * Makes a private temporary folder holding one symbolic link, and removes both on destruction or
 * when linking fails.
 */
#include "zanth_tessel/registry/extension_link.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "support/environment.hpp"
#include "support/errors.hpp"
#include "support/fs.hpp"

namespace zanth_tessel::registry {

ExtensionLink::ExtensionLink(const std::string& target, const std::string& extension) {
    std::string root = environment_variable("TMPDIR").value_or("");
    std::string pattern = (root.empty() ? "/tmp" : root) + "/zt-link-XXXXXX";
    // mkdtemp replaces the X's in `pattern` in place, so the string then holds the real folder
    // name.
    if (!mkdtemp(pattern.data())) throw_os_error(errno, pattern);
    folder_ = pattern;
    path_ = folder_ + "/" + fs::base_name(target) + "." + extension;
    // A relative link target would be resolved from the link's folder, not the working directory.
    std::string absolute = std::filesystem::absolute(target).string();
    if (::symlink(absolute.c_str(), path_.c_str()) != 0) {
        // Saved first, because the clean-up may change errno. The destructor does not run when a
        // constructor throws, so the folder is removed here.
        int error = errno;
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
        throw_os_error(error, path_);
    }
}

ExtensionLink::~ExtensionLink() {
    std::error_code ignored;
    // remove_all deletes the link without following it; the error code overload keeps the
    // destructor from throwing.
    std::filesystem::remove_all(folder_, ignored);
}

}  // namespace zanth_tessel::registry
