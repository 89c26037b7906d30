#pragma once
#include <string>
#include <string_view>

#include "support/errors.hpp"

namespace zanth_tessel::loader {

// A loader was given a source whose file extension it does not accept. The message quotes both
// values as Python's repr() does: File extension 'docx' is not supported for 'PDF Miner Loader'
class UnsupportedFileExtensionError : public Exception {
public:
    UnsupportedFileExtensionError(std::string_view ext, std::string_view loader_name);
    const char* kind() const noexcept override { return "UnsupportedFileExtensionError"; }
    const std::string& ext() const noexcept { return ext_; }
    const std::string& loader_name() const noexcept { return loader_name_; }

private:
    std::string ext_;
    std::string loader_name_;
};

}  // namespace zanth_tessel::loader
