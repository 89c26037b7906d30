#pragma once
// The number grammars of Python's int() and float() on text: surrounding Python whitespace,
// an optional sign, Unicode decimal digits with single "_" between digits; float() also takes a
// fraction, an exponent and "inf", "infinity", "nan" in any letter case.
#include <optional>
#include <string_view>

namespace zanth_tessel::frame {

// True when int(s) succeeds.
bool is_python_int(std::string_view s);
// float(s), or nullopt when float(s) raises.
std::optional<double> parse_python_float(std::string_view s);

}  // namespace zanth_tessel::frame
