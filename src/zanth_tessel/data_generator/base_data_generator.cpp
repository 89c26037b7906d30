/*
 * Gives the pure virtual generate() a body returning null, reachable by qualified call.
 */
#include "zanth_tessel/data_generator/base_data_generator.hpp"

namespace zanth_tessel::data_generator {
Value BaseDataGenerator::generate(const Value&, const Kwargs&) { return nullptr; }
}  // namespace zanth_tessel::data_generator
