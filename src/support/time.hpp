#pragma once
#include <chrono>
#include <string>
#include <string_view>

namespace zanth_tessel::time {

// The current local time formatted with strftime (default "%Y-%m-%d %H:%M:%S").
std::string local_now(std::string_view format = "%Y-%m-%d %H:%M:%S");
// A given time point, local time, strftime format.
std::string local_format(std::chrono::system_clock::time_point tp, std::string_view format);

}  // namespace zanth_tessel::time
