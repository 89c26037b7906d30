#pragma once
// The message for a component name a registry does not know: the closest known name when one is
// near enough to be a typo, else the whole list, so that a command line can pass it on as it is.
#include <string>
#include <string_view>
#include <vector>

namespace zanth_tessel::registry {

// The closest of `names` to `name` (edit distance, case ignored), or "" when none is within a
// quarter of the name's length (at least two edits).
std::string closest_name(const std::string& name, const std::vector<std::string>& names);

// "unknown KIND 'NAME'; did you mean CLOSE?" or "unknown KIND 'NAME'; the KINDs are A, B, ...".
std::string unknown_name(std::string_view kind, const std::string& name, const std::vector<std::string>& names);

}  // namespace zanth_tessel::registry
