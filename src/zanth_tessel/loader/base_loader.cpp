#include "zanth_tessel/loader/base_loader.hpp"

namespace zanth_tessel::loader {
Value BaseLoader::load(const std::string&, const Value&, const Kwargs&) { return nullptr; }
}  // namespace zanth_tessel::loader
