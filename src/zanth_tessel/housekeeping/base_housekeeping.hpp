#pragma once
#include <string>

namespace zanth_tessel::housekeeping {

// Performs housekeeping tasks on a folder; an extension point for the host.
class BaseHouseKeeping {
public:
    virtual ~BaseHouseKeeping() = default;
    virtual void housekeeping(const std::string& folder_path) = 0;
};

}  // namespace zanth_tessel::housekeeping
