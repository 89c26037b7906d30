// The utils package: the file helpers (utils.file_utils), the HTML vocabulary
// (utils.html_constants) and the synchronous bridge (utils.async_utils, the package's one export).
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bindings.hpp"
#include "core/core.hpp"
#include "core/path_arg.hpp"
#include "zanth_tessel/utils/file_utils.hpp"
#include "zanth_tessel/utils/html_constants.hpp"

namespace zt_py {
namespace {

namespace utils = zanth_tessel::utils;
namespace html = zanth_tessel::utils::html_constants;
using Members = std::vector<std::pair<const char*, py::object>>;

// The length is passed along because a string_view need not end in a null character. The bytes
// must be valid UTF-8, or creating the str fails.
py::str text(std::string_view value) { return py::str(value.data(), value.size()); }

// A class holding `members` as class-level constants (a named group: no instances are made).
py::object constant_group(py::module_& module, const char* name, const Members& members) {
    // The class is made by calling type(name, (), body), which is what a Python class statement
    // comes down to. type() copies the dict, so changing `body` afterwards would not change the
    // class.
    py::dict body;
    for (const auto& [member, value] : members) body[member] = value;
    // Set by hand because no Python class statement is running to supply it. With the module name
    // and __qualname__ in place, repr and pickling by reference can find the group where it really
    // lives.
    body["__module__"] = module.attr("__name__");
    body["__qualname__"] = name;
    py::object group = py::handle(reinterpret_cast<PyObject*>(&PyType_Type))(name, py::tuple(), body);
    module.attr(name) = group;
    return group;
}

template <std::size_t N>
py::tuple text_tuple(const std::array<std::string_view, N>& values) {
    // The tuple starts with N empty slots, and every one has to be filled before Python sees it. A
    // tuple is used so that hosts cannot alter the constant.
    py::tuple out(N);
    for (std::size_t i = 0; i < N; ++i) out[i] = text(values[i]);
    return out;
}

void bind_file_utils(py::module_& module) {
    // The path is copied into a std::string before the body runs, so nothing inside call_released
    // depends on a Python object.
    module.def("create_folder", [](const std::string& folder_path) { call_released([&] { utils::create_folder(folder_path); }); },
               py::arg("folder_path"), "Creates the folder with its parents when nothing exists at the path.");
    module.def("create_full_path", &utils::create_full_path, py::arg("dir_path"), py::arg("filename"),
               py::arg("file_extension"), "dir_path joined with filename + '.' + file_extension.");
    module.def("save_to_json", [](const py::object& elements, const std::string& folder_path, const std::string& file_name) {
        // Converted before the GIL is released, since the writer must not touch Python objects.
        // The file therefore shows the elements as they were at this moment, even if another
        // thread changes them during the write.
        const zanth_tessel::Value value = to_value(elements);
        return call_released([&] { return utils::save_to_json(value, folder_path, file_name); });
    }, py::arg("elements"), py::arg("folder_path"), py::arg("file_name"),
       "Writes elements as JSON (indented by four blanks, ASCII only) to folder_path/file_name.json and returns the path.");
    module.def("save_to_csv", [](const py::object& elements, const PathArg& folder_path, const std::string& file_name) {
        const zanth_tessel::Value value = to_value(elements);
        call_released([&] { utils::save_to_csv(value, folder_path, file_name); });
    }, py::arg("elements"), py::arg("folder_path"), py::arg("file_name"),
       "Writes a list of mappings as CSV to folder_path/file_name.csv.");
    module.def("save_file", [](const std::string& content, const std::string& filename) {
        call_released([&] { utils::save_file(content, filename); });
    }, py::arg("content"), py::arg("filename"), "Writes content to filename, replacing it.");
    module.def("read_json_file", [](const PathArg& file_path) {
        // Reading and parsing happen without the GIL. Only to_python, outside the inner call,
        // builds Python objects and needs it.
        return to_python(call_released([&] { return utils::read_json_file(file_path); }));
    }, py::arg("file_path"), "The parsed JSON document of a file.");
}

void bind_html_constants(py::module_& module) {
    // This dict is a copy of the library's table: a host that edits it changes what Python code
    // sees, but not what the C++ code does.
    py::dict formatting;
    for (const auto& [tag, format] : html::FORMATTING_TAGS) formatting[text(tag)] = text(format);
    module.attr("FORMATTING_TAGS") = formatting;
    module.attr("SPACING") = text(html::SPACING);

    using M = html::MetaDataKeys;
    // Each group below is listed by hand, with the Python name next to the C++ constant. A
    // constant added to the C++ class stays invisible to Python until it gets an entry here.
    constant_group(module, "MetaDataKeys",
        {{"CHARSET", text(M::CHARSET)}, {"PROPERTY", text(M::PROPERTY)}, {"CONTENT", text(M::CONTENT)},
         {"NAME", text(M::NAME)}, {"HTTP_EQUIV", text(M::HTTP_EQUIV)}, {"URL", text(M::URL)},
         {"TITLE", text(M::TITLE)}, {"METADATA", text(M::METADATA)}, {"SOURCE", text(M::SOURCE)},
         {"SOURCE_TYPE", text(M::SOURCE_TYPE)}, {"LOADED_DATETIME", text(M::LOADED_DATETIME)}});
    using C = html::ContentDataKeys;
    constant_group(module, "ContentDataKeys",
        {{"TAG", text(C::TAG)}, {"CONTENT", text(C::CONTENT)}, {"SOURCE", text(C::SOURCE)}, {"TYPE", text(C::TYPE)},
         {"SRC", text(C::SRC)}, {"PLACEHOLDER", text(C::PLACEHOLDER)}, {"TABLE", text(C::TABLE)},
         {"HREF", text(C::HREF)}, {"ALT", text(C::ALT)}, {"CLASS", text(C::CLASS)}, {"VALUE", text(C::VALUE)}});
    using I = html::ItemDataKeys;
    constant_group(module, "ItemDataKeys",
        {{"ELEMENTS", text(I::ELEMENTS)}, {"TEXT", text(I::TEXT)}, {"STRUCTURE", text(I::STRUCTURE)},
         {"ELEMENT_ID", text(I::ELEMENT_ID)}, {"INDEX", text(I::INDEX)}, {"LINK", text(I::LINK)},
         {"FORMATS", text(I::FORMATS)}, {"COMBINE_PREV", text(I::COMBINE_PREV)}, {"LIST_TYPE", text(I::LIST_TYPE)},
         {"IS_LIST_FIRST_ITEM", text(I::IS_LIST_FIRST_ITEM)}, {"METADATA", text(I::METADATA)}, {"URL", text(I::URL)},
         {"GROUP_ID", text(I::GROUP_ID)}, {"PARENT_ID", text(I::PARENT_ID)}, {"LINE_BREAK", text(I::LINE_BREAK)},
         {"HTML_TAGS", text(I::HTML_TAGS)}, {"ROW_ITEM", text(I::ROW_ITEM)}, {"COLSPAN", text(I::COLSPAN)},
         {"ROWSPAN", text(I::ROWSPAN)}});
    using H = html::HTMLTags;
    py::tuple headings(H::H.size());
    // Absent entries become None instead of being skipped, so an index means the same in Python
    // and C++: if entry 0 is absent, H[1] is still entry 1. Both branches are wrapped in
    // py::object because the conditional operator needs one common type.
    for (std::size_t i = 0; i < H::H.size(); ++i) headings[i] = H::H[i] ? py::object(text(*H::H[i])) : py::object(py::none());
    constant_group(module, "HTMLTags",
        {{"IMG", text(H::IMG)}, {"INPUT", text(H::INPUT)}, {"SVG", text(H::SVG)}, {"SOURCE", text(H::SOURCE)},
         {"TABLE", text(H::TABLE)}, {"A", text(H::A)}, {"VIDEO", text(H::VIDEO)}, {"AUDIO", text(H::AUDIO)},
         {"IFRAME", text(H::IFRAME)}, {"EMBED", text(H::EMBED)}, {"TEXT", text(H::TEXT)}, {"UL", text(H::UL)},
         {"OL", text(H::OL)}, {"LI", text(H::LI)}, {"P", text(H::P)}, {"BR", text(H::BR)}, {"H", headings},
         {"HEADER", text(H::HEADER)}, {"TITLE", text(H::TITLE)}, {"FOOTER", text(H::FOOTER)},
         {"MEDIA_TAGS", text_tuple(H::MEDIA_TAGS)}, {"TR", text(H::TR)}, {"TD", text(H::TD)}, {"TH", text(H::TH)},
         {"TBODY", text(H::TBODY)}, {"TFOOT", text(H::TFOOT)}, {"THEAD", text(H::THEAD)},
         {"IMAGE_TAGS", text_tuple(H::IMAGE_TAGS)}});
    using E = html::ErrorMessage;
    constant_group(module, "ErrorMessage",
        {{"ERROR_FAILED_SAVE_JSON", text(E::ERROR_FAILED_SAVE_JSON)}, {"ERROR_FAILED_SAVE_CSV", text(E::ERROR_FAILED_SAVE_CSV)},
         {"ERROR_FAILED_EXTRACT_DATA", text(E::ERROR_FAILED_EXTRACT_DATA)}, {"ERROR_MISSING_KEY", text(E::ERROR_MISSING_KEY)},
         {"ERROR_FAILED_TO_PROCESS_ITEM", text(E::ERROR_FAILED_TO_PROCESS_ITEM)},
         {"ERROR_FAILED_TO_OPEN_SPIDER", text(E::ERROR_FAILED_TO_OPEN_SPIDER)},
         {"ERROR_UNKNOWN_SOURCE", text(E::ERROR_UNKNOWN_SOURCE)}});
    using T = html::TableConstants;
    // Every value goes through text(), so MAX_CHAR_COUNT_PER_COLUMN is a str in Python too and
    // cannot be compared with a number directly.
    constant_group(module, "TableConstants",
        {{"TABLE_META_KEY", text(T::TABLE_META_KEY)}, {"TABLE_CONTENT_KEY", text(T::TABLE_CONTENT_KEY)},
         {"TABLE_ROW_TYPE_KEY", text(T::TABLE_ROW_TYPE_KEY)}, {"MAX_CHAR_COUNT_PER_COLUMN", text(T::MAX_CHAR_COUNT_PER_COLUMN)},
         {"HEADER", text(T::HEADER)}, {"BODY", text(T::BODY)}, {"FOOTER", text(T::FOOTER)}});
    py::object get_structure = py::cpp_function([](const std::string& tag) -> py::object {
        const auto structure = html::Structure::get_structure(tag);
        // An unknown tag is a normal answer and gives None, not an exception.
        return structure ? py::object(text(*structure)) : py::object(py::none());
    }, py::arg("tag"), "The structure name of an HTML tag, or None when it has none.");
    // PyStaticMethod_New returns a new reference, and reinterpret_steal takes it over without
    // adding another; borrowing it would leak one. The staticmethod holds its own reference to the
    // function, so `get_structure` may go out of scope.
    constant_group(module, "Structure", {{"get_structure", py::reinterpret_steal<py::object>(PyStaticMethod_New(get_structure.ptr()))}});
}

// A Python coroutine run to its end from synchronous code: on a new event loop of this thread,
// or, when one runs here already, on a new loop of a worker thread the caller waits for.
py::object run_async_in_sync(const py::object& coro) {
    py::module_ asyncio = py::module_::import("asyncio");
    // asyncio.run refuses to start in a thread whose loop is running, hence the test.
    // _get_running_loop returns None when there is no loop, where the public get_running_loop
    // would raise.
    if (asyncio.attr("_get_running_loop")().is_none()) return asyncio.attr("run")(coro);
    py::object pool = py::module_::import("concurrent.futures").attr("ThreadPoolExecutor")();
    try {
        // The worker thread has no loop, so asyncio.run can start one there. result() blocks this
        // thread and its running loop until the coroutine ends, so the coroutine must not wait for
        // anything which that loop still has to do. An exception raised in the coroutine comes out
        // of result() here.
        py::object result = pool.attr("submit")(asyncio.attr("run"), coro).attr("result")();
        pool.attr("shutdown")(py::arg("wait") = true);
        return result;
    } catch (...) {
        // The worker is joined on the failure path too, so no thread outlives the call. The plain
        // `throw` passes on the original Python exception with its traceback.
        pool.attr("shutdown")(py::arg("wait") = true);
        throw;
    }
}

}  // namespace

void bind_utils(py::module_& root) {
    py::module_ file_utils = module_at(root, "utils.file_utils");
    bind_file_utils(file_utils);
    py::module_ html_constants = module_at(root, "utils.html_constants");
    bind_html_constants(html_constants);
    py::module_ async_utils = module_at(root, "utils.async_utils");
    async_utils.def("run_async_in_sync", &run_async_in_sync, py::arg("coro"),
                    "Runs a coroutine to its end and returns its result, whether or not an event loop runs in this thread.");
    py::module_ package = module_at(root, "utils");
    // Has to follow the def above, because the package exports the function that async_utils
    // already holds. Both names then lead to the same function.
    export_names(package, async_utils, {"run_async_in_sync"});
    set_all(package, {"run_async_in_sync"});
}

}  // namespace zt_py
