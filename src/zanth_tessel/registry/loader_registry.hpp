#pragma once
// LoaderRegistry: the loaders a program can ask for by name, how to make each one, and which of
// them loads the files of each LoaderType. The library's table holds every loader that can be
// made without settings, and named pipelines (loaders run in order, each on the elements of the
// one before); a host adds the ones it can only make with its own settings (the service loaders,
// whose endpoints and credentials a host reads from where it keeps them), so that one list of
// names serves its command line, its help and its errors, and one answer says what runs on a
// file.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zanth_tessel/loader/base_loader.hpp"
#include "zanth_tessel/model/loader_type.hpp"
#include "zanth_tessel/wenra_router/loader_router.hpp"

namespace zanth_tessel::registry {

class LoaderRegistry {
public:
    using Factory = std::function<std::shared_ptr<loader::BaseLoader>()>;
    struct Entry {
        std::string name;
        // The extensions (lower case, no dot) of the files the loader reads, for hints such as
        // "load it as a .pdf file with ...". Routing itself is LoaderRouter's.
        std::vector<std::string> extensions;
        Factory make;
        // A pipeline's loaders in the order they run; empty for a loader.
        std::vector<std::string> members{};
    };

    // The library's loaders.
    LoaderRegistry();

    // Adds a loader after the library's; a ValueError when the name is taken.
    void add(std::string name, Factory make, std::vector<std::string> extensions = {});
    // Adds a pipeline of registered loaders, run in order; a ValueError when the name is taken,
    // a member is unknown or is a pipeline itself, or there is no member.
    void add_pipeline(std::string name, std::vector<std::string> members, std::vector<std::string> extensions = {});

    const std::vector<Entry>& entries() const { return entries_; }
    std::vector<std::string> names() const;
    bool contains(const std::string& name) const;
    // The entry of `name`; a ValueError naming the closest name, or listing all of them.
    const Entry& entry(const std::string& name) const;
    // A new loader of that name; for a pipeline, a PipelineLoader of its members.
    std::shared_ptr<loader::BaseLoader> make_loader(const std::string& name) const;
    // The loaders `name` runs, in order: a pipeline's members, or the loader itself.
    std::vector<std::string> loaders_of(const std::string& name) const;

    // The name of the loader (or pipeline) for sources of `type`. A ValueError for a type
    // without one: an uncategorized source, and key.
    std::string default_loader(model::LoaderType type) const;
    // The loader types whose default is `name`, in LoaderType order.
    std::vector<model::LoaderType> loader_types(const std::string& name) const;
    // The loader whose extensions include `extension` (lower case, no dot), or "".
    std::string extension_owner(const std::string& extension) const;

    // What routing chose for a file: the loader's (or pipeline's) name and, for a PDF or an
    // office file whose name lacks its extension, the extension its content calls for ("" when
    // its name serves).
    struct Route {
        std::string loader;
        std::string extension;
    };
    // The default loader of the type LoaderRouter gives `path`, or of the type its content is
    // where the router has none (a PDF or an office file without its extension). A ValueError
    // naming the reason for an empty file, a file routed by its extension to a PDF or office type
    // whose content is another of them, and a file of no type.
    Route route(const std::string& path) const;
    // The loader of route(path), made; for a file without its extension, an ExtensionLinkLoader
    // that loads it through a link carrying the extension.
    std::shared_ptr<loader::BaseLoader> loader_for(const std::string& path) const;

private:
    Route route_with(wenra_router::LoaderRouter& router, const std::string& path) const;

    std::vector<Entry> entries_;
};

}  // namespace zanth_tessel::registry
