/*
 * Gives the pure virtual convert() an empty body, reachable by qualified call.
 */
#include "zanth_tessel/converter/base_converter.hpp"

namespace zanth_tessel::converter {
void BaseConverter::convert(const std::string&, const std::string&) {}
}  // namespace zanth_tessel::converter
