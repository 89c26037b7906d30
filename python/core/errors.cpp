#include "core/errors.hpp"

#include <cstring>
#include <string>
#include <vector>

#include "core/host_error.hpp"
#include "core/modules.hpp"
#include "support/error_fields.hpp"
#include "support/errors.hpp"
#include "zanth_tessel/downloader/html/exception/item_scrape_failed_exception.hpp"
#include "zanth_tessel/downloader/html/exception/zyte_api_key_not_provided_exception.hpp"
#include "zanth_tessel/loader/exception/unsupported_file_extension_error.hpp"
#include "zanth_tessel/loader/exception/video_conversion_error.hpp"
#include "zanth_tessel/loader/html/exception/html_load_exception.hpp"

namespace zt_py {
namespace {

namespace zt = zanth_tessel;

// How the Python instance of a kind is made.
enum class Making {
    call,         // cls(message): a built-in kind
    with_message,  // the argument set as by cls(message), and the attribute `message`
    json_decode,   // json.JSONDecodeError, whose constructor takes the document: its fields set
    key            // KeyError, whose text is the repr of its argument: "'name'" is KeyError('name')
};

struct ErrorKind {
    bool (*matches)(const std::exception&);
    PyObject* python_class;  // a reference kept for the life of the process
    Making making;
};

// Filled once as the module loads, read by the translator; most general kind first, so the last
// match is the most derived.
std::vector<ErrorKind>& error_kinds() {
    static std::vector<ErrorKind> kinds;
    return kinds;
}

template <class E>
void add_kind(py::handle python_class, Making making = Making::call) {
    error_kinds().push_back({[](const std::exception& e) { return dynamic_cast<const E*>(&e) != nullptr; },
                             python_class.inc_ref().ptr(), making});
}

py::object stdlib(const char* module, const char* name) { return py::module_::import(module).attr(name); }

// A new exception class `name(base)` in `module` (its constructor is set by the caller).
py::object exception_class(py::module_& module, const char* name, py::handle base) {
    const std::string qualified = std::string(py::str(module.attr("__name__"))) + "." + name;
    auto python_class = py::reinterpret_steal<py::object>(PyErr_NewException(qualified.c_str(), base.ptr(), nullptr));
    if (!python_class) throw py::error_already_set();
    module.attr(name) = python_class;
    return python_class;
}

void init_with_message(py::handle self, const std::string& message) {
    self.attr("message") = message;
    py::handle(PyExc_Exception).attr("__init__")(self, message);
}

// The constructor of a class of one message with a default.
void one_message_init(py::object& python_class, const char* fallback) {
    python_class.attr("__init__") = py::cpp_function(
        [](py::handle self, const std::string& message) { init_with_message(self, message); },
        py::is_method(python_class), py::arg("message") = fallback);
}

void one_message_init(py::object& python_class) {
    python_class.attr("__init__") = py::cpp_function(
        [](py::handle self, const std::string& message) { init_with_message(self, message); },
        py::is_method(python_class), py::arg("message"));
}

void register_builtin_kinds() {
    add_kind<zt::Exception>(PyExc_Exception);
    add_kind<zt::ValueError>(PyExc_ValueError);
    add_kind<zt::ValidationError>(PyExc_ValueError);
    add_kind<zt::JSONDecodeError>(stdlib("json", "JSONDecodeError"), Making::json_decode);
    add_kind<zt::UnicodeDecodeError>(PyExc_ValueError);
    add_kind<zt::TypeError>(PyExc_TypeError);
    add_kind<zt::LookupError>(PyExc_LookupError);
    add_kind<zt::KeyError>(PyExc_KeyError, Making::key);
    add_kind<zt::IndexError>(PyExc_IndexError);
    add_kind<zt::AttributeError>(PyExc_AttributeError);
    add_kind<zt::RuntimeError>(PyExc_RuntimeError);
    add_kind<zt::NotImplementedError>(PyExc_NotImplementedError);
    add_kind<zt::OSError>(PyExc_OSError);
    add_kind<zt::FileNotFoundError>(PyExc_FileNotFoundError);
    add_kind<zt::FileExistsError>(PyExc_FileExistsError);
    add_kind<zt::PermissionError>(PyExc_PermissionError);
    add_kind<zt::IsADirectoryError>(PyExc_IsADirectoryError);
    add_kind<zt::NotADirectoryError>(PyExc_NotADirectoryError);
    add_kind<zt::TimeoutError>(PyExc_TimeoutError);
    add_kind<zt::ConnectionError>(PyExc_ConnectionError);
    add_kind<zt::ImportError>(PyExc_ImportError);
    add_kind<zt::CancelledError>(stdlib("concurrent.futures", "CancelledError"));
}

// The constructor's arguments, kept on an instance of a class whose `args` is its message alone,
// so that pickling and copying make it again with them.
constexpr const char* kArguments = "_arguments";

void keep_arguments(py::handle self, py::tuple arguments) { py::setattr(self, kArguments, arguments); }

// __reduce__: the class called with the kept arguments, then the instance's attributes set.
void reduce_with_arguments(py::object& python_class) {
    python_class.attr("__reduce__") = py::cpp_function(
        [](py::handle self) {
            return py::make_tuple(py::type::handle_of(self), self.attr(kArguments), self.attr("__dict__"));
        },
        py::is_method(python_class));
}

// The arguments the Python constructor of a library exception class takes, read from the C++
// exception; null for a class whose one argument is its message.
py::object constructor_arguments(const std::exception& error) {
    if (const auto* e = dynamic_cast<const zt::loader::UnsupportedFileExtensionError*>(&error))
        return py::make_tuple(e->ext(), e->loader_name());
    if (const auto* e = dynamic_cast<const zt::loader::VideoConversionError*>(&error))
        return py::make_tuple(e->video_path(), e->cause());
    return py::object();
}

void register_loader_kinds(py::module_& root) {
    using zt::loader::UnsupportedFileExtensionError;
    using zt::loader::VideoConversionError;
    py::module_ unsupported_module = module_at(root, "loader.exception.unsupported_file_extension_error");
    py::object unsupported = exception_class(unsupported_module, "UnsupportedFileExtensionError", PyExc_Exception);
    unsupported.attr("__init__") = py::cpp_function(
        [](py::handle self, const std::string& ext, const std::string& loader_name) {
            init_with_message(self, UnsupportedFileExtensionError(ext, loader_name).message());
            keep_arguments(self, py::make_tuple(ext, loader_name));
        },
        py::is_method(unsupported), py::arg("ext"), py::arg("loader_name"));
    reduce_with_arguments(unsupported);
    add_kind<UnsupportedFileExtensionError>(unsupported, Making::with_message);

    py::module_ video_module = module_at(root, "loader.exception.video_conversion_error");
    py::object video = exception_class(video_module, "VideoConversionError", PyExc_Exception);
    video.attr("__init__") = py::cpp_function(
        [](py::handle self, const std::string& video_path, const std::string& cause) {
            init_with_message(self, VideoConversionError(video_path, cause).message());
            keep_arguments(self, py::make_tuple(video_path, cause));
        },
        py::is_method(video), py::arg("video_path"), py::arg("cause"));
    reduce_with_arguments(video);
    add_kind<VideoConversionError>(video, Making::with_message);

    py::module_ package = module_at(root, "loader.exception");
    package.attr("UnsupportedFileExtensionError") = unsupported;
    package.attr("VideoConversionError") = video;
    set_all(package, {"UnsupportedFileExtensionError", "VideoConversionError"});

    py::module_ html_module = module_at(root, "loader.html.exception.html_load_exception");
    py::object html = exception_class(html_module, "HtmlLoadException", PyExc_Exception);
    one_message_init(html);
    add_kind<zt::loader::HtmlLoadException>(html, Making::with_message);
    py::module_ html_package = module_at(root, "loader.html.exception");
    html_package.attr("HtmlLoadException") = html;
    set_all(html_package, {"HtmlLoadException"});
}

void register_downloader_kinds(py::module_& root) {
    namespace exception = zt::downloader::html::exception;
    py::module_ item_module = module_at(root, "downloader.html.exception.item_scrape_failed_exception");
    py::object item = exception_class(item_module, "ItemScrapeFailedException", PyExc_Exception);
    one_message_init(item, "Item failed to be scraped.");
    add_kind<exception::ItemScrapeFailedException>(item, Making::with_message);

    py::module_ zyte_module = module_at(root, "downloader.html.exception.zyte_api_key_not_provided_exception");
    py::object zyte = exception_class(zyte_module, "ZyteApiKeyNotProvidedException", PyExc_Exception);
    one_message_init(zyte, "Zyte API Key not provided.");
    add_kind<exception::ZyteApiKeyNotProvidedException>(zyte, Making::with_message);

    py::module_ package = module_at(root, "downloader.html.exception");
    package.attr("ItemScrapeFailedException") = item;
    package.attr("ZyteApiKeyNotProvidedException") = zyte;
    set_all(package, {"ItemScrapeFailedException", "ZyteApiKeyNotProvidedException"});
}

const ErrorKind* kind_of(const std::exception& error) {
    const std::vector<ErrorKind>& kinds = error_kinds();
    for (auto kind = kinds.rbegin(); kind != kinds.rend(); ++kind)
        if (kind->matches(error)) return &*kind;
    return nullptr;
}

// The failure an exception replaced, when it keeps one.
std::exception_ptr cause_of(const std::exception& error) {
    if (const auto* html = dynamic_cast<const zt::loader::HtmlLoadException*>(&error)) return html->cause();
    if (const auto* import = dynamic_cast<const zt::ImportError*>(&error)) return import->cause();
    return nullptr;
}

void set_cause(py::handle instance, const std::exception_ptr& cause) {
    if (!cause) return;
    try {
        std::rethrow_exception(cause);
    } catch (const HostError& host) {
        // The Python exception itself: restored, then taken as an object.
        host.restore();
        py::error_already_set original;
        PyException_SetCause(instance.ptr(), original.value().inc_ref().ptr());
    } catch (const std::exception& error) {
        PyException_SetCause(instance.ptr(), python_exception(error).release().ptr());
    } catch (...) {
    }
}

void translate(std::exception_ptr pending) {
    try {
        std::rethrow_exception(pending);
    } catch (const HostError& host) {
        host.restore();
    } catch (const zt::Exception& error) {
        py::object instance = python_exception(error);
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(instance.ptr())), instance.ptr());
    }
    // Anything else goes on to pybind11's own translation (std::invalid_argument as ValueError...).
}

}  // namespace

namespace {

// json.JSONDecodeError(msg, doc, pos), which finds the line and column itself.
py::object json_decode_error(const zt::JSONDecodeFailure::Position& position) {
    // Bytes of the document that are not UTF-8 stay one character each.
    auto doc = py::reinterpret_steal<py::object>(PyUnicode_DecodeUTF8(
        position.doc.data(), static_cast<Py_ssize_t>(position.doc.size()), "surrogateescape"));
    if (!doc) throw py::error_already_set();
    return stdlib("json", "JSONDecodeError")(position.msg, doc, position.pos);
}

py::object unicode_decode_error(const zt::UnicodeDecodeFailure::Range& range) {
    auto instance = py::reinterpret_steal<py::object>(PyUnicodeDecodeError_Create(
        range.encoding.c_str(), range.object.data(), static_cast<Py_ssize_t>(range.object.size()),
        static_cast<Py_ssize_t>(range.start), static_cast<Py_ssize_t>(range.end), range.reason.c_str()));
    if (!instance) throw py::error_already_set();
    return instance;
}

// A system error with its number: on a named file cls(errno, strerror, filename), as Python's
// own file operations raise it (the same text); else the message, with `errno` set.
py::object os_error(py::handle python_class, const std::exception& error, const zt::SystemErrorFields& fields) {
    const int number = fields.error_number();
    if (fields.filename()) return python_class(number, std::strerror(number), *fields.filename());
    py::object instance = python_class(error.what());
    instance.attr("errno") = number;
    return instance;
}

py::object made_from_message(const ErrorKind& kind, const std::exception& error) {
    const std::string message = error.what();
    if (kind.making == Making::call) return py::handle(kind.python_class)(message);
    if (kind.making == Making::key) {
        const bool quoted = message.size() >= 2 && message.front() == '\'' && message.back() == '\'' &&
                            message.find('\'', 1) == message.size() - 1;
        return py::handle(kind.python_class)(quoted ? message.substr(1, message.size() - 2) : message);
    }
    // Made without running the class's own constructor, which takes the parts of the message.
    auto* type = reinterpret_cast<PyTypeObject*>(kind.python_class);
    py::tuple args = py::make_tuple(message);
    auto instance = py::reinterpret_steal<py::object>(type->tp_new(type, args.ptr(), nullptr));
    if (!instance) throw py::error_already_set();
    if (kind.making == Making::with_message) {
        instance.attr("message") = message;
        if (py::object arguments = constructor_arguments(error)) keep_arguments(instance, arguments);
    } else {
        // A decoding error known by its message only.
        instance.attr("msg") = message;
        instance.attr("doc") = "";
        instance.attr("pos") = 0;
        instance.attr("lineno") = 1;
        instance.attr("colno") = 1;
    }
    return instance;
}

py::object made(const ErrorKind& kind, const std::exception& error) {
    if (const auto* json = dynamic_cast<const zt::JSONDecodeFailure*>(&error))
        return json_decode_error(json->position());
    if (const auto* decode = dynamic_cast<const zt::UnicodeDecodeFailure*>(&error))
        return unicode_decode_error(decode->range());
    if (const auto* system = dynamic_cast<const zt::SystemErrorFields*>(&error))
        return os_error(kind.python_class, error, *system);
    return made_from_message(kind, error);
}

}  // namespace

py::object python_exception(const std::exception& error) {
    const ErrorKind* kind = kind_of(error);
    if (!kind) return py::handle(PyExc_RuntimeError)(error.what());
    py::object instance = made(*kind, error);
    set_cause(instance, cause_of(error));
    return instance;
}

void register_errors(py::module_& root) {
    register_builtin_kinds();
    register_loader_kinds(root);
    register_downloader_kinds(root);
    py::register_exception_translator(&translate);
}

}  // namespace zt_py
