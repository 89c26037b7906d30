/*
 * Gives loaders their fallback behaviour, building records through the virtual load.
 */
#include "zanth_tessel/loader/base_loader.hpp"

namespace zanth_tessel::loader {
// Pure virtual, so this body runs only through a qualified call.
Value BaseLoader::load(const std::string&, const Value&, const Kwargs&) { return nullptr; }

std::vector<model::Element> BaseLoader::load_elements(const std::string& source, const Kwargs& kwargs) {
    return model::Element::from_list_dict(load(source, nullptr, kwargs));
}
}  // namespace zanth_tessel::loader
