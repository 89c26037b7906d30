#include "zanth_tessel/housekeeping/base_housekeeping.hpp"

namespace zanth_tessel::housekeeping {
void BaseHouseKeeping::housekeeping(const std::string&) {}
}  // namespace zanth_tessel::housekeeping
