// The plain-format loaders: text files, delimited text, stored element lists, crawl exports.
#include <pybind11/stl.h>

#include <string>
#include <vector>

#include "bind_loader.hpp"
#include "core/core.hpp"
#include "core/path_arg.hpp"
#include "zanth_tessel/loader/csv/pandas_loader.hpp"
#include "zanth_tessel/loader/json/json_elements_loader.hpp"
#include "zanth_tessel/loader/json/vetra_crawl_json_loader.hpp"
#include "zanth_tessel/loader/txt/txt_loader.hpp"

namespace zt_py::loader {
namespace {

using namespace zanth_tessel::loader;

// Copies the texts, in order, into a new Python list. The items may be of a type that std::string
// can be constructed from, such as string_view. Because it is a copy, a change made to the list in
// Python does not reach the C++ constant.
template <class Container>
py::list text_list(const Container& texts) {
    py::list out;
    for (const auto& text : texts) out.append(py::str(std::string(text)));
    return out;
}

void bind_txt(py::module_& root) {
    py::module_ module = module_at(root, "loader.txt.txt_loader");
    auto cls = loader_class<TXTLoader>(module, "TXTLoader",
                                       "A text file, one element per line; the file's MIME type decides, not its "
                                       "extension.\n\nload(source, loaded_elements=None, **kwargs) reads the keyword "
                                       "option original_source (the elements' source in place of the path, when "
                                       "given and not empty).");
    // An absent or None argument becomes an empty vector. Callers from Python go through the
    // __init__ set further down, which has replaced None and an empty list by the class's default
    // before this factory runs.
    cls.def(py::init([](std::optional<std::vector<std::string>> prefixes) {
                return std::make_shared<TXTLoader>(prefixes.value_or(std::vector<std::string>{}));
            }),
            py::arg("supported_prefix_mime_types") = py::none());
    // This attribute is more than information: the __init__ below reads it whenever no prefixes
    // are given, so it has to exist before the first instance is made.
    cls.attr("DEFAULT_SUPPORTED_PREFIX_MIME_TYPES") = text_list(TXTLoader::DEFAULT_SUPPORTED_PREFIX_MIME_TYPES);
    cls.def_property_readonly("supported_prefix_mime_types", &TXTLoader::supported_prefix_mime_types);
    // The default is read through the instance's class, so a subclass that redefines the
    // constant changes the default of its instances.
    py::object init = cls.attr("__init__");
    // The constructor made by py::init was saved in init before this assignment; fetched
    // afterwards, the name would give the wrapper, which would then call itself without end.
    // py::is_method makes the function bind to the instance like an ordinary method.
    cls.attr("__init__") = py::cpp_function(
        [init](py::handle self, py::object prefixes) {
            // TXTLoader(), TXTLoader(None) and TXTLoader([]) all take this branch, so an empty
            // list means the default and not "accept nothing". A list such as ["text/"] is passed
            // on as given.
            if (prefixes.is_none() || py::len(prefixes) == 0)
                prefixes = py::type::handle_of(self).attr("DEFAULT_SUPPORTED_PREFIX_MIME_TYPES");
            // Runs the saved constructor, which creates the C++ object inside self; until this
            // call the instance has no loader behind it.
            init(self, prefixes);
        },
        py::is_method(cls), py::arg("supported_prefix_mime_types") = py::none());
    cls.def(
        "is_text_file",
        [](const TXTLoader& self, const PathArg& source) {
            // The source has been converted to a PathArg before this point, so the released part
            // works on C++ values.
            return call_released([&] { return self.is_text_file(source); });
        },
        py::arg("source"), "True when the file's MIME type begins with an accepted prefix.");
    py::module_ package = module_at(root, "loader.txt");
    export_names(package, module, {"TXTLoader"});
    set_all(package, {"TXTLoader"});
}

void bind_csv(py::module_& root) {
    py::module_ module = module_at(root, "loader.csv.pandas_loader");
    auto cls = loader_class<PandasLoader>(module, "PandasLoader",
                                          "A delimited-text file (csv, tsv, psv, ssv) as one table element.\n\n"
                                          "load(source, loaded_elements=None, **kwargs) reads the keyword options "
                                          "sep (the separator; by "
                                          "default by the extension, else guessed), header (the row of column "
                                          "labels, or "
                                          "None), encoding (default \"utf-8\") and original_source (the elements' "
                                          "source in place of the path, when given and not empty).");
    cls.def(py::init<>());
    // Published on the loader's module as a list; it is not exported to the loader.csv package
    // below.
    module.attr("CSV_VARIANTS") = text_list(pandas_loader::CSV_VARIANTS);
    py::module_ package = module_at(root, "loader.csv");
    export_names(package, module, {"PandasLoader"});
    set_all(package, {"PandasLoader"});
}

void bind_json(py::module_& root) {
    py::module_ elements = module_at(root, "loader.json.json_elements_loader");
    loader_class<JSONElementsLoader>(elements, "JSONElementsLoader",
                                     "A JSON file of stored element dictionaries, read back as "
                                     "elements.\n\nload(source, loaded_elements=None, **kwargs) reads the keyword "
                                     "option file_id (the elements moved to this document id).")
        .def(py::init<>());
    // Also a plain str on the submodule, left out of the package exports.
    elements.attr("JSON") = std::string(json_elements_loader::JSON);

    py::module_ crawl = module_at(root, "loader.json.vetra_crawl_json_loader");
    loader_class<VetraCrawlJSONLoader>(crawl, "VetraCrawlJSONLoader",
                                       "A VetraCrawl data export: one table element per record.\n\nload(source, "
                                       "loaded_elements=None, **kwargs) reads the keyword options schema (the "
                                       "columns, in order; by default every field found) and original_source (the "
                                       "elements' source in place of the path, when given and not empty).")
        .def(py::init<>());

    // Both submodules are filled by now, and the two exports and the final list must name the same
    // classes.
    py::module_ package = module_at(root, "loader.json");
    export_names(package, elements, {"JSONElementsLoader"});
    export_names(package, crawl, {"VetraCrawlJSONLoader"});
    set_all(package, {"JSONElementsLoader", "VetraCrawlJSONLoader"});
}

}  // namespace

// Each call fills its own package, so the order is free.
void bind_loader_plain(py::module_& root) {
    bind_txt(root);
    bind_csv(root);
    bind_json(root);
}

}  // namespace zt_py::loader
