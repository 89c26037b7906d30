#pragma once
// The delimiter guess of Python's csv sniffer: first from quoted fields and what stands around
// them, then from how consistently each candidate occurs per line; where both fail, the one
// candidate that occurs on every line.
#include <optional>
#include <string>
#include <string_view>

namespace zanth_tessel::frame {

// The delimiter of `sample` among the ASCII characters of `candidates`, or nullopt when the
// sniffer cannot tell ("Could not determine delimiter"); never a character not in `candidates`.
std::optional<char> sniff_delimiter(std::string_view sample, std::string_view candidates);

}  // namespace zanth_tessel::frame
