// The loader package: BaseLoader (with its trampoline), PipelineLoader, the loader utilities,
// and the calls into the sub-packages' binding files.
#include <pybind11/stl.h>

#include <string>
#include <utility>
#include <vector>

#include "bind_loader.hpp"
#include "bind_loader_host.hpp"
#include "bindings.hpp"
#include "core/collected.hpp"
#include "core/core.hpp"
#include "core/path_arg.hpp"
#include "zanth_tessel/loader/html/utils/removed_components.hpp"
#include "zanth_tessel/loader/loader_utils.hpp"
#include "zanth_tessel/loader/pdf/pdf_loader_utils.hpp"
#include "zanth_tessel/loader/pdf/pymupdf_utils.hpp"
#include "zanth_tessel/loader/pipeline_loader.hpp"
#include "zanth_tessel/model/element.hpp"

namespace zt_py {

// The framework call has to come first: it registers BaseLoader, and pybind11 can only create a
// class whose base is already registered. The loader_class template names BaseLoader as the base
// of each loader it declares.
void bind_loader(py::module_& root) {
    loader::bind_loader_framework(root);
    loader::bind_loader_plain(root);
    loader::bind_loader_pdf(root);
    loader::bind_loader_office(root);
    loader::bind_loader_html(root);
    loader::bind_loader_media(root);
    loader::bind_loader_google(root);
}

namespace loader {
namespace {

using zanth_tessel::Kwargs;
using zanth_tessel::Value;
using zanth_tessel::loader::PipelineLoader;
using zanth_tessel::loader::RemovedComponents;
namespace pdf_utils = zanth_tessel::loader::pdf_loader_utils;
namespace pymupdf_utils = zanth_tessel::loader::pymupdf_utils;

const KwargObjects& loader_adapters() {
    // Built once, on the first call, and shared by every later conversion. Each entry turns the
    // Python object given under that option name into the C++ type stored for it.
    static const KwargObjects adapters = {
        {"removed_components",
         [](Kwargs& kwargs, const std::string& name, py::handle object) {
             // The policy is stored as a shared_ptr to const, the same type python_kwargs asks for
             // when it hands options back to a Python loader. Storing it under another type would
             // make the option disappear from that loader's keywords.
             if (py::isinstance<RemovedComponents>(object))
                 kwargs.set_object(name, std::shared_ptr<const RemovedComponents>(
                                             object.cast<std::shared_ptr<RemovedComponents>>()));
             else
                 kwargs.set_object(name, HostObject(object));  // the loader names the wrong kind
         }},
        {"sort_elements", kwarg_object([](py::handle object) {
             // The HostObject is captured by value, so the callable lives as long as the option
             // does. It gets a list of Python Elements and must return an iterable of them, since
             // element_records calls model_dump() on each item.
             HostObject callable(object);
             return pymupdf_utils::SortElements([callable](std::vector<zanth_tessel::model::Element> page) {
                 return with_host([&] { return element_records(callable.get()(element_objects(page))); });
             });
         })},
        {"merge_element_with_duplicates", kwarg_object([](py::handle object) {
             HostObject callable(object);
             return pdf_utils::MergeElementWithDuplicates(
                 [callable](zanth_tessel::model::Element table, const std::vector<zanth_tessel::model::Element>& covered) {
                     // The loader runs with the GIL released, so the Python callable is entered
                     // through with_host. It receives the table and the list of covered elements,
                     // and returns one element, not a list.
                     return with_host([&] {
                         return element_record(callable.get()(element_object(table), element_objects(covered)));
                     });
                 });
         })},
    };
    return adapters;
}

// The expected extensions of validate_file_extension: one text or a list of texts.
std::vector<std::string> extension_list(py::handle expected) {
    // A lone text needs its own branch because pybind11's vector conversion refuses a str. With
    // it, "pdf" becomes a list of one entry instead of a cast error.
    if (py::isinstance<py::str>(expected)) return {expected.cast<std::string>()};
    return expected.cast<std::vector<std::string>>();
}

// validate_file_extension(expected_extensions, loader_name): a decorator for a loader's
// load(self, source, ...). The wrapper checks the source's extension, then calls the wrapped
// method with the same arguments; it binds as a method, so it decorates a class's load().
py::object file_extension_guard(py::handle expected_extensions, std::string loader_name) {
    // Converted when the decorator is created, so a value of the wrong type raises at the
    // decoration and not at the first load.
    std::vector<std::string> expected = extension_list(expected_extensions);
    return py::cpp_function([expected, loader_name](py::function wrapped) {
        // The guard takes over the wrapped callable's __name__, so a callable without that
        // attribute raises AttributeError here, while the class body is being run.
        py::cpp_function guard(
            [expected, loader_name, wrapped](py::args args, py::kwargs kwargs) {
                py::object source;
                // A keyword source is preferred. Otherwise args[0] is the loader instance and
                // args[1] the source, which is why two positionals are needed: load(self, "a.pdf")
                // has size 2, while a bare load(self) has size 1 and raises.
                if (kwargs.contains("source")) source = kwargs["source"];
                else if (args.size() >= 2) source = args[1];
                else throw py::type_error("load() missing 1 required positional argument: 'source'");
                // str() lets a path object be checked like a text. A rejected source throws here,
                // before the wrapped method has run at all.
                zanth_tessel::loader::validate_file_extension(std::string(py::str(source)), expected, loader_name);
                return wrapped(*args, **kwargs);
            },
            py::name(py::str(wrapped.attr("__name__")).cast<std::string>().c_str()));
        // A pybind11 function is a builtin and does not bind self when found on a class; the
        // instance method wrapper adds that. PyInstanceMethod_New returns a new reference, hence
        // the steal.
        return py::reinterpret_steal<py::object>(PyInstanceMethod_New(guard.ptr()));
    });
}

// Whether the library object behind a Python instance has been made (its __init__ ran).
bool constructed(py::handle self) {
    // An instance has one entry for each registered C++ type it carries, and all of their holders
    // must exist. The cast is valid only for instances of pybind11 classes.
    for (auto value : py::detail::values_and_holders(reinterpret_cast<py::detail::instance*>(self.ptr())))
        if (!value.holder_constructed()) return false;
    return true;
}

// BaseLoader's metaclass makes an instance as Python makes one of an abstract class: a class
// without its own load() cannot be instantiated, and a subclass's __init__ need not call
// BaseLoader.__init__ (the base has no constructor of its own).
py::object abstract_loader_metaclass(py::module_& module) {
    // Deriving from pybind11's own metaclass keeps the behaviour its classes depend on, and lets
    // BaseLoader share a hierarchy with them without a metaclass conflict.
    py::object pybind_meta = py::reinterpret_borrow<py::object>(
        reinterpret_cast<PyObject*>(py::detail::get_internals().default_metaclass));
    py::dict namespace_;
    // Without this entry type() would take the module name from whichever Python frame happens to
    // be running the import.
    namespace_["__module__"] = module.attr("__name__");
    return py::module_::import("builtins").attr("type")("BaseLoaderType", py::make_tuple(pybind_meta), namespace_);
}

void bind_base_loader(py::module_& root) {
    py::module_ module = module_at(root, "loader.base_loader");
    py::object metaclass = abstract_loader_metaclass(module);
    LoaderClass<BaseLoader, PyBaseLoader> cls(module, "BaseLoader", py::metaclass(metaclass),
                                              "A loader loads a document from a source and gets the required values "
                                              "out of it, as elements.");
    // init_alias makes a PyBaseLoader every time, so an instance created from Python can be
    // recognised by a dynamic_cast to the trampoline, as call_load and held_loader do.
    cls.def(py::init_alias<>());
    cls.def("load", &call_load, py::arg("source"), py::arg("loaded_elements") = py::none(),
            "Loads `source` (a path, a URL or the content itself); returns, by convention, a list of element "
            "dictionaries.");
    // Both are fetched before the metaclass is changed: base_init completes instances whose own
    // __init__ skipped it, and base_load is the object an inherited load() is compared with.
    py::object base_init = cls.attr("__init__");
    py::object base_load = cls.attr("load");
    // Python looks up __call__ on the type of what is called, so it is set on the metaclass.
    // PipelineLoader and the loader_class types name no metaclass and get pybind11's default one,
    // so they can inherit load() without meeting this check.
    metaclass.attr("__call__") = py::cpp_function(
        [base_init, base_load](py::handle type, py::args args, py::kwargs kwargs) {
            // The test is by identity. With "class A(BaseLoader): pass", A.load is still base_load
            // and A() raises; a class that defines load() anywhere in its own line of bases
            // passes.
            if (py::getattr(type, "load", py::none()).is(base_load))
                throw py::type_error("Can't instantiate abstract class " +
                                     py::str(type.attr("__name__")).cast<std::string>() + " with abstract method load");
            // __new__ gets the type alone and the arguments go only to __init__, so a subclass's
            // own __new__ must not require any.
            py::object self = type.attr("__new__")(type);
            type.attr("__init__")(self, *args, **kwargs);
            // Runs only when the subclass's __init__ did not reach the base, since a second
            // construction would replace an object already in place. Without it the instance would
            // have no C++ loader behind it.
            if (!constructed(self)) base_init(self);
            return self;
        },
        py::is_method(metaclass), py::name("__call__"));
}

// What a pipeline holds of the host's: its Python members and its cache.
void pipeline_host_refs(const PipelineLoader& pipeline, HostRefs& refs) {
    // Python's cycle collector cannot see references held in C++ unless they are reported. A
    // HostLoader is just a wrapper, so the Python object inside it is added as well as the member.
    for (const auto& member : pipeline.loaders()) {
        refs.add(member);
        if (const auto* host = dynamic_cast<const HostLoader*>(member.get())) refs.add(host->object());
    }
    if (const auto* cache = dynamic_cast<const HostResultCache*>(pipeline.cache_data_store().get()))
        refs.add(cache->object());
}

void bind_pipeline_loader(py::module_& root) {
    py::module_ module = module_at(root, "loader.pipeline_loader");
    // A BaseLoader, as in the library: it goes wherever a loader goes (a pipeline member included).
    LoaderClass<PipelineLoader, BaseLoader> cls(
        module, "PipelineLoader", collected<PipelineLoader, &pipeline_host_refs>(),
        "Runs loaders one after another over one source, each receiving the result of the one before, and "
        "returns the last result; optionally keeps whole results in a cache.\n\nload(source, **kwargs) passes every "
        "keyword option to each loader and reads ttl (the cache entry's time to live, or None) itself.");
    // None leaves the cache pointer null. Anything else is wrapped without a type check, because
    // HostResultCache looks up retrieve and store by name when it is used.
    cls.def(py::init([](py::object cache_data_store) {
                std::shared_ptr<zanth_core::ResultCache> cache;
                if (!cache_data_store.is_none()) cache = std::make_shared<HostResultCache>(cache_data_store);
                return std::make_shared<PipelineLoader>(std::move(cache));
            }),
            py::arg("cache_data_store") = py::none());
    cls.def(
        "add_loader", [](PipelineLoader& self, py::handle loader) { self.add_loader(held_loader(loader)); },
        py::arg("loader"), "Appends a loader; loaders run in the order added.");
    cls.def_property_readonly(
        "loaders",
        [](const PipelineLoader& self) {
            // A wrapped member is returned as the Python object that was added, not as its
            // HostLoader. The list is new on each read, so changing it does not change the
            // pipeline.
            py::list out;
            for (const auto& member : self.loaders()) {
                if (const auto* host = dynamic_cast<const HostLoader*>(member.get())) out.append(py::reinterpret_borrow<py::object>(host->object()));
                else out.append(py::cast(member));
            }
            return out;
        },
        "The member loaders in the order added.");
    cls.def_property_readonly(
        "cache_data_store",
        [](const PipelineLoader& self) -> py::object {
            if (const auto* host = dynamic_cast<const HostResultCache*>(self.cache_data_store().get())) return py::reinterpret_borrow<py::object>(host->object());
            return py::none();
        },
        "The result cache, or None.");
    // This load() hides BaseLoader's and has no loaded_elements parameter: a pipeline starts from
    // the source alone.
    cls.def(
        "load",
        [](PipelineLoader& self, const PathArg& source, const py::kwargs& kwargs) {
            // Options are converted before the GIL is released and the result after it is held
            // again, because both conversions touch Python objects.
            Kwargs options = loader_kwargs(kwargs);
            Value result = call_released([&] { return self.load(source, options); });
            return to_python(result);
        },
        py::arg("source"),
        "Runs the loaders over `source` with the keyword options; `ttl` is the lifetime of a stored result.");
}

void bind_loader_utils(py::module_& root) {
    py::module_ module = module_at(root, "loader.loader_utils");
    module.def(
        "create_base_element_metadata",
        [](const std::string& source, const std::string& source_type) {
            return zanth_tessel::loader::create_base_element_metadata(source, source_type);
        },
        py::arg("source"), py::arg("source_type"),
        "The base metadata of a loaded element: source (a file's base name), source_type and loaded_datetime.");
    module.def("validate_file_extension", &file_extension_guard, py::arg("expected_extensions"), py::arg("loader_name"),
               "A decorator for a loader's load(): rejects a source whose extension is not expected with "
               "UnsupportedFileExtensionError.");
    module.def("trim_table_empty_cells", &zanth_tessel::loader::trim_table_empty_cells, py::arg("table"),
               "Cuts the blank cells at the end of each row, drops empty rows and pads the rest to one width.");
}

}  // namespace

zanth_tessel::Kwargs loader_kwargs(const py::kwargs& kwargs) { return to_kwargs(kwargs, loader_adapters()); }

// A trampoline is refused before anything is converted. Its virtual load() leads to the Python
// override, so forwarding super().load() would head back to the method that made the call.
py::object call_load(BaseLoader& loader, const PathArg& source, const py::object& loaded_elements,
                     const py::kwargs& kwargs) {
    // BaseLoader's own load() asked of a Python subclass (super().load()): it has none.
    if (dynamic_cast<PyBaseLoader*>(&loader) != nullptr)
        throw zanth_tessel::NotImplementedError(python_type_name<BaseLoader>(&loader) + ".load");
    // None becomes a null Value, which stands for no earlier result.
    Value previous = loaded_elements.is_none() ? Value(nullptr) : to_value(loaded_elements);
    Kwargs options = loader_kwargs(kwargs);
    Value result = call_released([&] { return loader.load(source, previous, options); });
    return to_python(result);
}

void bind_loader_framework(py::module_& root) {
    // BaseLoader goes first because PipelineLoader names it as its base; the package's names are
    // exported once both modules are filled.
    bind_base_loader(root);
    bind_pipeline_loader(root);
    bind_loader_utils(root);
    py::module_ package = module_at(root, "loader");
    export_names(package, module_at(root, "loader.base_loader"), {"BaseLoader"});
    export_names(package, module_at(root, "loader.pipeline_loader"), {"PipelineLoader"});
    set_all(package, {"BaseLoader", "PipelineLoader"});
}

}  // namespace loader
}  // namespace zt_py
