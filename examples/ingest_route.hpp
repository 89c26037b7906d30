#pragma once
// Routing in examples/ingest: without --loader, the loader registry routes the file (LoaderRouter's
// type, the content checks, and the content's type for a PDF or an office file without its
// extension, which is loaded through a link that carries the extension the loaders check).
#include <optional>
#include <string>

#include "ingest_temporary_folders.hpp"
#include "zanth_tessel/registry/extension_link.hpp"
#include "zanth_tessel/registry/loader_registry.hpp"

namespace ingest {

// The link giving a file the extension its content calls for, listed while it lives so that a
// signal removes it too.
class AliasFolder {
public:
    // A link to `target` named after it with `.extension` added.
    std::string link(const std::string& target, const std::string& extension) {
        listed_.reset();
        link_.emplace(target, extension);
        listed_.emplace(link_->folder());
        return link_->path();
    }

private:
    std::optional<zanth_tessel::registry::ExtensionLink> link_;
    std::optional<TemporaryFolders::Entry> listed_;  // destroyed first: forgotten before it goes
};

// What routing chose: the loader's name and the path to hand it (the file itself, or a link
// carrying the extension its content calls for).
struct RoutedLoader {
    std::string loader;
    std::string path;
};

// The loader for `path`; ValueError with the reason for a file without a loader.
inline RoutedLoader routed_loader(const std::string& path, AliasFolder& aliases,
                                  const zanth_tessel::registry::LoaderRegistry& loaders) {
    zanth_tessel::registry::LoaderRegistry::Route route = loaders.route(path);
    return {route.loader, route.extension.empty() ? path : aliases.link(path, route.extension)};
}

}  // namespace ingest
