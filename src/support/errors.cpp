/*
 * Maps an errno value to the matching OSError kind and throws it with the number attached.
 */
#include "support/errors.hpp"

#include <cerrno>
#include <cstring>

#include "support/error_fields.hpp"

namespace zanth_tessel {

void throw_os_error(int err, const std::string& what) {
    std::string message = what + ": " + std::strerror(err);
    switch (err) {
        // No file name is passed in any of these cases: filename() is nullopt, and a path appears
        // only where the caller put it in `what`.
        case ENOENT: throw SystemFailure<FileNotFoundError>(message, err);
        case EEXIST: throw SystemFailure<FileExistsError>(message, err);
        case EACCES:
        case EPERM: throw SystemFailure<PermissionError>(message, err);
        case EISDIR: throw SystemFailure<IsADirectoryError>(message, err);
        case ENOTDIR: throw SystemFailure<NotADirectoryError>(message, err);
        case ETIMEDOUT: throw SystemFailure<TimeoutError>(message, err);
        default: throw SystemFailure<OSError>(message, err);
    }
}

}  // namespace zanth_tessel
