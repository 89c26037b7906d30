#include "support/errors.hpp"

#include <cerrno>
#include <cstring>

namespace zanth_tessel {

void throw_os_error(int err, const std::string& what) {
    std::string message = what + ": " + std::strerror(err);
    switch (err) {
        case ENOENT: throw FileNotFoundError(message);
        case EEXIST: throw FileExistsError(message);
        case EACCES:
        case EPERM: throw PermissionError(message);
        case EISDIR: throw IsADirectoryError(message);
        case ENOTDIR: throw NotADirectoryError(message);
        case ETIMEDOUT: throw TimeoutError(message);
        default: throw OSError(message);
    }
}

}  // namespace zanth_tessel
