#pragma once
// Tag removal as the reference HTML utilities do it for cell texts: every match of
// "</?([^ >/]+).*?>" (any case, "." also matching line breaks) is deleted. Character references
// are not decoded.
#include <string>
#include <string_view>

namespace zanth_tessel::html {

std::string remove_tags(std::string_view text);

}  // namespace zanth_tessel::html
