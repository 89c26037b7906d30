#pragma once
// The delimited-text file extensions: read by the delimited-text loader, and known to the router
// and the validators that must tell such a file without depending on that loader.
#include <array>
#include <string_view>

namespace zanth_tessel::model {

// Lower case, without a dot.
inline constexpr std::array<std::string_view, 4> CSV_VARIANTS = {"csv", "tsv", "psv", "ssv"};

}  // namespace zanth_tessel::model
