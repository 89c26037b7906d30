// The Google Docs loader: a document of the Docs API (JSON file) as element dictionaries.
#include <string>

#include "bind_loader.hpp"
#include "core/core.hpp"
#include "zanth_tessel/loader/google/google_docs_json_loader.hpp"

namespace zt_py::loader {

void bind_loader_google(py::module_& root) {
    using zanth_tessel::loader::GoogleDocsJSONLoader;
    namespace constants = zanth_tessel::loader::google_docs_json_loader;

    py::module_ module = module_at(root, "loader.google.google_docs_json_loader");
    // Only a constructor is added here: load() is inherited from BaseLoader, so calls go through
    // call_load and its option adapters.
    loader_class<GoogleDocsJSONLoader>(module, "GoogleDocsJSONLoader",
                                       "A Google Docs API document (JSON file): tabs, headers, footers, body, lists, "
                                       "links, footnotes, pictures and tables as elements.\n\nload(source, "
                                       "loaded_elements=None, **kwargs) reads the keyword option original_source "
                                       "(the elements' source in place of the path, when given and not empty).")
        .def(py::init<>());
    // getLogger returns one object per name, so Python code that configures this name configures
    // the same logger.
    module.attr("logger") = py::module_::import("logging").attr("getLogger")(std::string(constants::LOGGER_NAME));
    // This and the attributes below are copies made at import. Assigning to them from Python does
    // not change the constants the C++ loader uses.
    module.attr("_REQUEST_TIMEOUT_SECONDS") = static_cast<int>(constants::REQUEST_TIMEOUT_SECONDS);
    module.attr("_DEFAULT_NAMED_STYLE") = std::string(constants::DEFAULT_NAMED_STYLE);
    module.attr("_SECTION_VARIANT_DEFAULT") = std::string(constants::SECTION_VARIANT_DEFAULT);
    module.attr("_SECTION_VARIANT_FIRST_PAGE") = std::string(constants::SECTION_VARIANT_FIRST_PAGE);
    module.attr("_SECTION_VARIANT_EVEN_PAGE") = std::string(constants::SECTION_VARIANT_EVEN_PAGE);
    module.attr("_PLACEHOLDER_EQUATION") = std::string(constants::PLACEHOLDER_EQUATION);
    // The two parts are joined with nothing between them, so any separator has to be in the
    // constants.
    module.attr("_SHEETS_CHART_BASE_URL") =
        std::string(constants::DEFAULT_SHEETS_BASE_URL) + std::string(constants::SHEETS_CHART_PATH);
    py::set glyphs;
    // The glyph names are gathered in a mutable set, then frozen, so importers get a value they
    // can test membership in but not alter.
    for (auto glyph : constants::UNORDERED_GLYPH_TYPES) glyphs.add(py::str(std::string(glyph)));
    module.attr("_UNORDERED_GLYPH_TYPES") = py::module_::import("builtins").attr("frozenset")(glyphs);

    py::module_ package = module_at(root, "loader.google");
    // The class must already be in its module, because the package re-exports it from there.
    export_names(package, module, {"GoogleDocsJSONLoader"});
    set_all(package, {"GoogleDocsJSONLoader"});
}

}  // namespace zt_py::loader
