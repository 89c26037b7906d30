#pragma once
#include <string>

namespace zanth_tessel::converter {

// Converts one document into another; an extension point for the host.
class BaseConverter {
public:
    virtual ~BaseConverter() = default;
    virtual void convert(const std::string& path_input, const std::string& path_output) = 0;
};

}  // namespace zanth_tessel::converter
