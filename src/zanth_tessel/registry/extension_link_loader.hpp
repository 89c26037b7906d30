#pragma once
// ExtensionLinkLoader: the loader LoaderRegistry::loader_for gives for a PDF or an office file
// whose name lacks the extension its loaders insist on. Each load hands the loader a link that
// carries the extension (ExtensionLink, removed once the load is over) and names the file itself
// as the elements' source (`original_source`, unless the caller gives one).
#include <memory>
#include <string>
#include <vector>

#include "zanth_tessel/loader/base_loader.hpp"

namespace zanth_tessel::registry {

class ExtensionLinkLoader : public loader::BaseLoader {
public:
    ExtensionLinkLoader(std::shared_ptr<loader::BaseLoader> loader, std::string extension);

    Value load(const std::string& source, const Value& loaded_elements = nullptr, const Kwargs& kwargs = {}) override;
    std::vector<model::Element> load_elements(const std::string& source, const Kwargs& kwargs = {}) override;
    // The loader's own name and settings: the link changes what it reads, not how.
    std::string class_name() const override { return loader_->class_name(); }
    Value settings() const override { return loader_->settings(); }

    const std::shared_ptr<loader::BaseLoader>& loader() const { return loader_; }
    const std::string& extension() const { return extension_; }

private:
    std::shared_ptr<loader::BaseLoader> loader_;
    std::string extension_;
};

}  // namespace zanth_tessel::registry
