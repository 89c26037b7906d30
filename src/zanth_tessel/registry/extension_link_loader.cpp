/*
 * Wraps another loader so that each load reads through a fresh link, while the options still name
 * the real file.
 */
#include "zanth_tessel/registry/extension_link_loader.hpp"

#include <utility>

#include "zanth_tessel/registry/extension_link.hpp"

namespace zanth_tessel::registry {
namespace {

// Works on a copy, so the caller's options stay as they were and an `original_source` already
// there wins.
Kwargs naming_source(const std::string& source, const Kwargs& kwargs) {
    Kwargs named = kwargs;
    if (!named.contains("original_source")) named.set("original_source", source);
    return named;
}

}  // namespace

ExtensionLinkLoader::ExtensionLinkLoader(std::shared_ptr<loader::BaseLoader> loader, std::string extension)
    : loader_(std::move(loader)), extension_(std::move(extension)) {}

Value ExtensionLinkLoader::load(const std::string& source, const Value& loaded_elements, const Kwargs& kwargs) {
    // The link must outlive the inner load; it is a local, so it also goes when that load throws.
    ExtensionLink link(source, extension_);
    return loader_->load(link.path(), loaded_elements, naming_source(source, kwargs));
}

std::vector<model::Element> ExtensionLinkLoader::load_elements(const std::string& source, const Kwargs& kwargs) {
    ExtensionLink link(source, extension_);
    return loader_->load_elements(link.path(), naming_source(source, kwargs));
}

}  // namespace zanth_tessel::registry
