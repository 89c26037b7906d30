#pragma once
// ExtensionLink: a file seen under a name that carries an extension, for the loaders that insist on
// one (a PDF or an office file saved without it): a symbolic link to the file, named after it with
// the extension added, in a temporary folder of its own under TMPDIR (else /tmp); the folder goes with the object.
#include <string>

namespace zanth_tessel::registry {

class ExtensionLink {
public:
    // OSError when the folder or the link cannot be made.
    ExtensionLink(const std::string& target, const std::string& extension);
    ~ExtensionLink();
    ExtensionLink(const ExtensionLink&) = delete;
    ExtensionLink& operator=(const ExtensionLink&) = delete;

    // The link's path.
    const std::string& path() const { return path_; }
    // The folder that holds it.
    const std::string& folder() const { return folder_; }

private:
    std::string folder_;
    std::string path_;
};

}  // namespace zanth_tessel::registry
