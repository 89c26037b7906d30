// The HTML loaders (base, flat, nested) and the utilities a host reaches: the removed-components
// policy (a Python subclass may change its rules), text cleaning, the page test and URL
// resolution, and the table text rendering.
#include <pybind11/stl.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "bind_loader.hpp"
#include "bind_loader_host.hpp"
#include "bind_stage_base.hpp"
#include "core/core.hpp"
#include "formats/html/html_document.hpp"
#include "zanth_tessel/loader/html/flat/html_flat_loader.hpp"
#include "zanth_tessel/loader/html/html_base_loader.hpp"
#include "zanth_tessel/loader/html/html_file_loader.hpp"
#include "zanth_tessel/loader/html/nested/html_nested_loader.hpp"
#include "zanth_tessel/loader/html/utils/documentation_navigation.hpp"
#include "zanth_tessel/loader/html/utils/html_utils.hpp"
#include "zanth_tessel/loader/html/utils/page_text.hpp"
#include "zanth_tessel/loader/html/utils/removed_components.hpp"
#include "zanth_tessel/loader/html/utils/string_utils.hpp"
#include "zanth_tessel/loader/html/utils/table_utils.hpp"

namespace zt_py::loader {
namespace {

using namespace zanth_tessel::loader;
using zanth_tessel::Value;

// The getters a Python subclass overrides are called from the loaders' walk.
class PyRemovedComponents : public RemovedComponents {
public:
    // The macro takes the GIL itself before it looks for a Python method of this name, so the walk
    // may call the getter with the GIL released. Without an override it falls back to the C++
    // rules of RemovedComponents.
    std::vector<std::string> get_partial_class() const override {
        PYBIND11_OVERRIDE(std::vector<std::string>, RemovedComponents, get_partial_class);
    }
    // An override's result is converted as a list of strings. A single str in place of the list
    // fails the conversion and raises; it is not split into characters.
    std::vector<std::string> get_full_class() const override {
        PYBIND11_OVERRIDE(std::vector<std::string>, RemovedComponents, get_full_class);
    }
    // The C++ method name given to the macro is also the Python name it looks up, so it must stay
    // equal to the name bound with def below, or an override would not be found.
    std::vector<std::string> get_html_tags() const override {
        PYBIND11_OVERRIDE(std::vector<std::string>, RemovedComponents, get_html_tags);
    }
};

// Registers the helper classes, each in a module of its own. RemovedComponents has to come before
// DocumentationNavigation, because pybind11 refuses a class whose base it does not know yet.
void bind_utils(py::module_& root) {
    py::module_ removed = module_at(root, "loader.html.utils.removed_components");
    // With the trampoline as second type, a Python subclass is built as a PyRemovedComponents and
    // a plain RemovedComponents() as the C++ class itself. The shared_ptr holder lets a loader and
    // Python own one policy together, and HTMLBaseLoader's callback below relies on it when it
    // casts the policy back.
    py::class_<RemovedComponents, PyRemovedComponents, std::shared_ptr<RemovedComponents>>(
        removed, "RemovedComponents",
        "Which elements an HTML loader leaves out, with everything inside them: by tag name, by a class token or by "
        "the whole class attribute. Derive and override the getters to change the rules.")
        .def(py::init<>())
        .def("get_partial_class", &RemovedComponents::get_partial_class)
        .def("get_full_class", &RemovedComponents::get_full_class)
        .def("get_html_tags", &RemovedComponents::get_html_tags)
        .def_static(
            "is_removed_component",
            [](std::optional<std::string> tag, std::optional<std::string> class_, const RemovedComponents* policy) {
                // None for tag or class_ arrives as an empty optional. The policy is taken by
                // pointer and not by reference so that None is accepted for it too, as a null
                // pointer.
                return RemovedComponents::is_removed_component(tag, class_, policy);
            },
            py::arg("tag"), py::arg("class_"), py::arg("removed_components"))
        .def_static("check_list_in_substring", &RemovedComponents::check_list_in_substring, py::arg("message"),
                    py::arg("check_list"));

    py::module_ navigation = module_at(root, "loader.html.utils.documentation_navigation");
    // Naming RemovedComponents as the base lets an instance go wherever a policy is expected and
    // inherits the bound getters. The holder must be a shared_ptr as well, since pybind11 does not
    // mix a base and a derived class of different holder kinds.
    py::class_<DocumentationNavigation, RemovedComponents, std::shared_ptr<DocumentationNavigation>>(
        navigation, "DocumentationNavigation",
        "The removal rules for pages of generated documentation: scripts, styles, <nav>, and the navigation\n"
        "bars, sidebars, breadcrumbs, previous/next links and permalink marks documentation generators write\n"
        "around the content.")
        .def(py::init<>());

    py::module_ page_text = module_at(root, "loader.html.utils.page_text");
    // Both methods take py::bytes, so a str is refused with a TypeError. A std::string parameter
    // would accept a str too and hand over its UTF-8 form, which is no longer the page's own
    // encoding.
    py::class_<PageText>(page_text, "PageText", "The text of a saved web page from its bytes.")
        .def_static(
            "decode", [](const py::bytes& bytes) { return PageText::decode(bytes); }, py::arg("bytes"),
            "The page's text: by its byte-order mark, else UTF-16 by its zero bytes, else UTF-8, else the\n"
            "<meta> charset as browsers read its label, else windows-1252.")
        .def_static(
            "declared_charset", [](const py::bytes& bytes) { return PageText::declared_charset(std::string(bytes)); },
            py::arg("bytes"), "The charset a <meta> of the first 1024 bytes declares (lower case), or \"\".");

    py::module_ strings = module_at(root, "loader.html.utils.string_utils");
    // clean_text takes an optional, so None from Python reaches the library as an empty optional;
    // the other two methods need real strings.
    py::class_<StringUtils>(strings, "StringUtils", "Text cleaning of the HTML loaders.")
        .def_static(
            "clean_text", [](const std::optional<std::string>& text) { return StringUtils::clean_text(text); },
            py::arg("text"))
        .def_static(
            "remove_extension", [](const std::string& file_name) { return StringUtils::remove_extension(file_name); },
            py::arg("file_name"))
        .def_static(
            "append_character",
            [](const std::string& text, const std::string& new_char) { return StringUtils::append_character(text, new_char); },
            py::arg("text"), py::arg("new_char"));

    py::module_ tables = module_at(root, "loader.html.utils.table_utils");
    // The empty default of col_size becomes a Python list when this statement runs, which needs
    // the vector conversion from pybind11/stl.h.
    py::class_<TableUtils>(tables, "TableUtils", "The text rendering of the nested loader's tables.")
        .def_static(
            "convert_to_texts",
            [](py::handle table) {
                // The table may be any Python object, while TableUtils works on a Value, so it is
                // converted here while the GIL is held.
                Value grid = to_value(table);
                return TableUtils::convert_to_texts(grid);
            },
            py::arg("table"))
        .def_static("print_row", &TableUtils::print_row, py::arg("row"), py::arg("col_size") = std::vector<std::int64_t>{})
        .def_static("print_table_separator", &TableUtils::print_table_separator, py::arg("row"));

    // These are plain functions of the module, with no class around them as in the other utility
    // modules.
    py::module_ page = module_at(root, "loader.html.utils.html_utils");
    page.def(
        "is_html_content", [](const std::string& content) { return html_utils::is_html_content(content); }, py::arg("content"),
        "A quick test that a text is an HTML document.");
    page.def("resolve_relative_url", &html_utils::resolve_relative_url, py::arg("url"), py::arg("base_url"),
             "A link or media address of a page resolved against the page's own address.");
    page.def("extract_html_title_tag", &html_utils::extract_html_title_tag, py::arg("metadata"),
             "The page's title element (none or one) from its head record.");
    // An empty name list, and no export_names call: the package itself offers no utility, and each
    // is reached through its own module.
    py::module_ package = module_at(root, "loader.html.utils");
    set_all(package, {});
}

// Needs the GIL. The nodes a host hands to the walk, as HTML text: a str, or a selector (get())
// or a selector list (getall()) of the kind Scrapy and parsel give, written out.
std::string selection_text(py::handle content_selector) {
    // A str is used as it stands, without any test for markup; walk_selection decides later
    // whether it is a page or a fragment.
    if (py::isinstance<py::str>(content_selector)) return content_selector.cast<std::string>();
    // getall is tried before get because a selector list has both, and its get() gives the first
    // match only. A list matching <p>a</p> and <p>b</p> becomes "<p>a</p><p>b</p>"; an empty list
    // becomes an empty text.
    if (py::hasattr(content_selector, "getall")) {
        std::string text;
        for (py::handle part : content_selector.attr("getall")()) text += part.cast<std::string>();
        return text;
    }
    if (py::hasattr(content_selector, "get")) {
        py::object text = content_selector.attr("get")();
        // A get() that matched nothing gives None, which counts as empty text; casting it to a
        // string would throw.
        return text.is_none() ? std::string() : text.cast<std::string>();
    }
    // Reaches Python as a TypeError, before any parsing is done.
    throw py::type_error("content_selector must be HTML text or a selector with get() or getall()");
}

// The walk of the nodes in `text`: from the body, as load walks a page, when the text has a <body>;
// otherwise its top-level nodes as one node list (a fragment such as one element or one text),
// placed in a body of their own so that the parser implies nothing around them.
std::vector<zanth_tessel::model::Element> walk_selection(const std::string& text,
                                                         const zanth_tessel::model::ElementMetadata& html_head,
                                                         const RemovedComponents& removed_components) {
    // The lower-case copy serves the search alone; the parser gets the text in its original case.
    // The lambda takes unsigned char because tolower is undefined for negative values, which the
    // bytes of non-ASCII text can be where char is signed.
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // The search leaves out the closing bracket so that a tag with attributes is found: <BODY
    // class="x"> counts as a page.
    const bool page_text = lower.find("<body") != std::string::npos;
    // A fragment is wrapped before parsing: "<p>a</p>" becomes
    // "<html><body><p>a</p></body></html>". The document stays in a local until the walk is over,
    // since the body list below is taken from it by reference.
    const zanth_tessel::html::HtmlDocument page =
        html_utils::parse_page(page_text ? text : "<html><body>" + text + "</body></html>", "result", Value());
    const zanth_tessel::html::NodeList& bodies = page.landmarks().bodies;
    // A page is walked from its body nodes. The test for an empty list also guards the front()
    // call below, which is undefined on an empty list; in that case the walk simply gets no nodes.
    if (page_text || bodies.empty()) return HTMLFlatLoader::extract_html_element(bodies, html_head, &removed_components);
    // For a fragment the walk starts at the children, so the body added above is not itself one of
    // the nodes walked. For "<p>a</p>" the list holds just the p element.
    const zanth_tessel::html::NodeList top = bodies.front().children();
    return HTMLFlatLoader::extract_html_element(top, html_head, &removed_components);
}

// Registers the loaders, then re-exports them on their packages. HTMLBaseLoader comes first
// because the flat and nested loaders name it as their base.
void bind_loaders(py::module_& root) {
    py::module_ base = module_at(root, "loader.html.html_base_loader");
    auto cls = loader_class<HTMLBaseLoader>(base, "HTMLBaseLoader",
                                            "The frame of the HTML loaders: the source must be HTML text, handed with "
                                            "its options to `load_from_html_string`.\n\nload(source, "
                                            "loaded_elements=None, **kwargs) reads the keyword options "
                                            "removed_components and element_metadata.");
    // py::function accepts any callable and refuses everything else with a TypeError. The callable
    // is kept in a HostObject, captured by value, so it lives as long as the loader that calls it.
    cls.def(py::init([](py::function load_from_html_string) {
                HostObject callable(load_from_html_string);
                return std::make_shared<HTMLBaseLoader>(
                    [callable](const std::string& url, const std::string& html_content,
                               const std::shared_ptr<const RemovedComponents>& removed_components,
                               const Value& element_metadata) {
                        // The policy cast, the call and the conversion of its result all touch
                        // Python objects, so they stay together inside with_host; an exception
                        // raised by the callable comes out unchanged.
                        return with_host([&] {
                            // A missing policy is passed as None. Otherwise const is cast away
                            // because the class is registered with a non-const shared_ptr.
                            // pybind11 then finds the Python object already known for that address
                            // while it lives, so a Python subclass arrives as itself.
                            py::object policy =
                                removed_components
                                    ? py::cast(std::const_pointer_cast<RemovedComponents>(removed_components))
                                    : py::object(py::none());
                            // The four values are passed by position, so the callable may name its
                            // parameters freely but must keep this order.
                            return to_value(callable.get()(url, html_content, policy, to_python(element_metadata)));
                        });
                    });
            }),
            py::arg("load_from_html_string"));
    // The values are copied onto the Python class at binding time; assigning to them in Python
    // does not change the C++ constants.
    cls.attr("URL_INDEX") = HTMLBaseLoader::URL_INDEX;
    cls.attr("CONTENT_INDEX") = HTMLBaseLoader::CONTENT_INDEX;

    py::module_ flat = module_at(root, "loader.html.flat.html_flat_loader");
    py::class_<HTMLFlatLoader, HTMLBaseLoader, std::shared_ptr<HTMLFlatLoader>>(
        flat, "HTMLFlatLoader",
        "The HTML text of one page as flat element dictionaries with tag paths, links and media.\n\n"
        "load(source, **kwargs) reads the keyword options removed_components (a RemovedComponents: what is left "
        "out) and element_metadata (the page's metadata).")
        .def(py::init<>())
        .def_static(
            "extract_html_element",
            [](py::handle content_selector, py::handle html_head, const RemovedComponents& removed_components) {
                // Everything read from Python objects is read here, before call_released, as it
                // needs the GIL. The walk then works on C++ data alone, and an overridden policy
                // getter takes the GIL back for its own call. element_objects runs after the walk
                // has returned, with the GIL held again.
                const std::string text = selection_text(content_selector);
                const zanth_tessel::model::ElementMetadata head = metadata_record(html_head);
                return element_objects(call_released([&] { return walk_selection(text, head, removed_components); }));
            },
            py::arg("content_selector"), py::arg("html_head"), py::arg("removed_components"),
            "The walk of load over nodes given as HTML (a str, or a selector or selector list, written out): a\n"
            "text with a <body> from its body, as load walks a page; any other as the node list of its top-level\n"
            "nodes. Element records, each starting from a copy of html_head.");

    py::module_ nested = module_at(root, "loader.html.nested.html_nested_loader");
    // No constructor taking a callable is bound here, unlike HTMLBaseLoader: the class brings its
    // own handling of the HTML.
    py::class_<HTMLNestedLoader, HTMLBaseLoader, std::shared_ptr<HTMLNestedLoader>>(
        nested, "HTMLNestedLoader",
        "The HTML text of one page as the nested tree of its body's nodes.\n\n"
        "load(source, **kwargs) reads the keyword options removed_components and element_metadata.")
        .def(py::init<>());

    py::module_ file = module_at(root, "loader.html.html_file_loader");
    // HTMLBaseLoader is not named as a base here: this loader takes a path as its source, not HTML
    // text.
    loader_class<HTMLFileLoader>(file, "HTMLFileLoader",
                                 "A saved web page by its path: an .html or .htm file, decoded as PageText says, or a "
                                 "page record (.json), loaded by the flat loader.\n\nload(source, **kwargs) reads the keyword options "
                                 "removed_components (passed on) and original_source (the elements' source).")
        .def(py::init<>());

    py::module_ flat_package = module_at(root, "loader.html.flat");
    // The class must already exist in its module when it is exported; the package then offers it
    // under a shorter path.
    export_names(flat_package, flat, {"HTMLFlatLoader"});
    set_all(flat_package, {"HTMLFlatLoader"});
    py::module_ nested_package = module_at(root, "loader.html.nested");
    export_names(nested_package, nested, {"HTMLNestedLoader"});
    set_all(nested_package, {"HTMLNestedLoader"});
    // HTMLFileLoader is not among the names exported here, so a host imports it from
    // loader.html.html_file_loader. A loader added to this package needs both an export_names call
    // and an entry in set_all.
    py::module_ package = module_at(root, "loader.html");
    export_names(package, base, {"HTMLBaseLoader"});
    export_names(package, flat, {"HTMLFlatLoader"});
    export_names(package, nested, {"HTMLNestedLoader"});
    set_all(package, {"HTMLBaseLoader", "HTMLFlatLoader", "HTMLNestedLoader"});
}

}  // namespace

// The utilities go first because pybind11 writes a function's signature text when it is bound:
// extract_html_element takes a RemovedComponents, which is shown by its Python name only if that
// class is already registered.
void bind_loader_html(py::module_& root) {
    bind_utils(root);
    bind_loaders(root);
}

}  // namespace zt_py::loader
