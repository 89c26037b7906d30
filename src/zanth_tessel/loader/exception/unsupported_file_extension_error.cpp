/*
 * Builds the message from both arguments with Python-style quoting and stores them as strings, so
 * the accessors do not depend on the caller's views.
 */
#include "zanth_tessel/loader/exception/unsupported_file_extension_error.hpp"

#include "support/repr.hpp"

namespace zanth_tessel::loader {

UnsupportedFileExtensionError::UnsupportedFileExtensionError(std::string_view ext,
                                                             std::string_view loader_name)
    : Exception("File extension " + py::repr(ext) + " is not supported for " + py::repr(loader_name)),
      ext_(ext),
      loader_name_(loader_name) {}

}  // namespace zanth_tessel::loader
