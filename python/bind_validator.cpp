// The validator packages: zanth_tessel.validator (the four validators and the pipeline),
// validator.base_validator and validator.model (the input and result records).
#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bind_stage_base.hpp"
#include "bindings.hpp"
#include "core/collected.hpp"
#include "core/path_arg.hpp"
#include "zanth_tessel/validator/base_validator.hpp"
#include "zanth_tessel/validator/character_count_validator.hpp"
#include "zanth_tessel/validator/file_size_validator.hpp"
#include "zanth_tessel/validator/media_duration_validator.hpp"
#include "zanth_tessel/validator/model/file_stream.hpp"
#include "zanth_tessel/validator/model/validator_input.hpp"
#include "zanth_tessel/validator/model/validator_result.hpp"
#include "zanth_tessel/validator/page_count_validator.hpp"
#include "zanth_tessel/validator/pipeline_validator.hpp"

namespace zt_py {

using namespace zanth_tessel;
using validator::BaseValidator;
using validator::FileStream;
using validator::ValidatorInput;
using validator::ValidatorResult;

namespace {

using Extensions = std::optional<std::vector<std::string>>;

// A result's `params` as Python sees it: one dict per result object, kept in the instance's
// attribute dictionary, so that a key set through `result.params[...]` stays. The record's own
// Value is brought up to date from it wherever the result is read as a whole.
constexpr const char* kParams = "_params";

// The first read builds the dict from the record's Value and stores it; later reads find it there
// and answer the same object. That identity is what makes result.params["n"] = 3 last: without the
// stored dict the key would go into a temporary one. The record's Value does not see the key until
// synced runs.
py::dict params_of(py::handle result) {
    py::dict attributes = result.attr("__dict__");
    if (!attributes.contains(kParams))
        attributes[kParams] = to_python(result.cast<const ValidatorResult&>().params);
    return attributes[kParams];
}

// Copies the Python dict, if one was ever handed out, back into the record before the record is
// read whole. When no dict is stored, the record's own params are still current and nothing is
// converted. The reference points into the Python object, so it must not outlive `result`.
ValidatorResult& synced(py::handle result) {
    auto& record = result.cast<ValidatorResult&>();
    py::dict attributes = result.attr("__dict__");
    if (attributes.contains(kParams)) record.params = to_value(attributes[kParams]);
    return record;
}

// Needs the GIL. A host validator's result as the library's record; TypeError for anything else.
ValidatorResult result_of(py::handle result) {
    // Subclasses of ValidatorResult defined in Python pass this check too. None, the answer of a
    // method that forgets its return statement, ends in the TypeError with NoneType named in it.
    if (!py::isinstance<ValidatorResult>(result))
        throw py::type_error("_validate must return a ValidatorResult, not " +
                             py::str(py::type::handle_of(result).attr("__name__")).cast<std::string>());
    // Syncing first carries along keys the host set through result.params. The return by value
    // then copies the record, so the Python object may die afterwards.
    return synced(result);
}

// A host-defined validator: _validate(file_validation_input) runs in Python.
class PyBaseValidator : public HostComponent<BaseValidator> {
public:
    using HostComponent<BaseValidator>::HostComponent;

protected:
    // The input goes to Python by reference: the wrapper does not own it, so a host validator must
    // not keep it beyond the call. If this very record already has a Python object, pybind11 hands
    // over that object, with its attributes and the host's file. The last argument is the fallback
    // for a class without a _validate of its own.
    ValidatorResult _validate(const ValidatorInput& input) override {
        return zt_py::call_override(
            static_cast<const BaseValidator*>(this), "_validate",
            [&](py::function& method) { return result_of(method(py::cast(&input, py::return_value_policy::reference))); },
            []() -> ValidatorResult { throw NotImplementedError("Subclasses must implement this method"); });
    }
};

// Needs the GIL. The host file's descriptor, or none when it has none (io.BytesIO's fileno()
// raises).
std::optional<int> descriptor_of(py::handle file) {
    // An object without fileno and one whose fileno() raises give the same answer, nullopt, which
    // sends stream_of on to try getbuffer.
    if (!py::hasattr(file, "fileno")) return std::nullopt;
    return or_on_python_error([&] { return std::optional<int>(file.attr("fileno")().cast<int>()); },
                              std::optional<int>());
}

// The file stream of a record: the library's own; or the host's open binary file itself, read
// through a descriptor of its own (its path may have been replaced or removed since), from the
// host file's position; or, for a host stream in memory without a descriptor (io.BytesIO), a copy
// of its buffer as it is now. The host's file and its position are left as they are.
std::shared_ptr<FileStream> stream_of(py::handle file) {
    // A record may have no stream at all: None becomes a null pointer here, and the `file`
    // property turns it back into None.
    if (file.is_none()) return nullptr;
    // The library's stream is shared and not reopened, so a seek or close through either owner is
    // seen by the other.
    if (py::isinstance<FileStream>(file)) return file.cast<std::shared_ptr<FileStream>>();
    // This must come before the descriptor is asked for. A closed file's fileno() raises,
    // descriptor_of would turn that into "no descriptor", and the caller would get the misleading
    // TypeError below in place of the usual message about a closed file.
    if (py::hasattr(file, "closed") && py::bool_(file.attr("closed"))) throw py::value_error("I/O operation on closed file.");
    // `name` is not always text: a file opened from a descriptor number has that integer as its
    // name. Anything but a str is carried as an empty name.
    py::object name = py::getattr(file, "name", py::none());
    std::string carried = py::isinstance<py::str>(name) ? name.cast<std::string>() : std::string();
    std::shared_ptr<FileStream> stream;
    // The descriptor takes precedence over getbuffer, so a real file is not copied into memory.
    if (const std::optional<int> fd = descriptor_of(file)) {
        stream = FileStream::of_open_file(*fd, std::move(carried));
    } else if (py::hasattr(file, "getbuffer")) {
        // `bytes` holds the exported buffer until the end of this block, so the memory behind
        // bytes.ptr stays valid while of_bytes reads it.
        const py::buffer_info bytes = py::buffer(file.attr("getbuffer")()).request();
        // The copy takes size * itemsize bytes in one run from ptr, which is right only for one
        // dimension without gaps. A view of every second byte has stride 2 and itemsize 1, for
        // example, and is refused.
        if (bytes.ndim != 1 || bytes.strides[0] != bytes.itemsize) throw py::type_error("file's buffer must be contiguous bytes");
        stream = FileStream::of_bytes(
            std::string_view(static_cast<const char*>(bytes.ptr), static_cast<std::size_t>(bytes.size * bytes.itemsize)),
            std::move(carried));
    } else {
        throw py::type_error("file must be an open binary file (with fileno()) or an in-memory binary stream (with getbuffer())");
    }
    // Python's buffered reader usually reads ahead, so the descriptor's offset can lie beyond the
    // position the host sees. tell() gives the host's position: after file.read(4) from the start
    // it is 4, and the stream begins at byte 4. The in-memory copy holds the whole buffer, so it
    // needs the same seek.
    if (py::hasattr(file, "tell")) stream->seek(file.attr("tell")().cast<std::int64_t>());
    return stream;
}

// Key in the record's attribute dictionary. The entry is a strong reference, so the host's file
// lives at least as long as the record keeps it.
constexpr const char* kHostFile = "_host_file";

// Needs the GIL. Keeps `file` in the record's attributes when it is the host's own file.
void keep_host_file(py::handle record, py::handle file) {
    // Must be called whenever the record's stream is replaced from Python, with the same `file`
    // that stream_of was given; otherwise the `file` property and close_input would go on working
    // with the former host file.
    py::dict attributes = record.attr("__dict__");
    if (file.is_none() || py::isinstance<FileStream>(file)) {
        // PyDict_DelItemString leaves a KeyError pending when the key is missing, hence the test
        // before it.
        if (attributes.contains(kHostFile)) PyDict_DelItemString(attributes.ptr(), kHostFile);
    } else {
        attributes[kHostFile] = file;
    }
}

// Needs the GIL. Closes the record's stream and the host's file it was given; an ordinary error
// of the host's close() is swallowed, an interrupt is not.
void close_input(py::object record) {
    // The record's own stream is closed first, and also when no host file is kept. A failure in
    // the host's close() therefore cannot leave it open.
    record.cast<ValidatorInput&>().close();
    py::dict attributes = record.attr("__dict__");
    if (!attributes.contains(kHostFile)) return;
    or_on_python_error([&] {
        py::object file = attributes[kHostFile];
        // A file that is already closed is skipped, so close() followed by __exit__ calls the
        // host's close() once. An object without a `closed` attribute is left open.
        if (py::hasattr(file, "closed") && !py::getattr(file, "closed").cast<bool>()) file.attr("close")();
        return true;
    }, false);
}

// Each class is created in the module that bears its name, then the two records are also published
// in validator.model. Both records need py::dynamic_attr, because the helpers above keep their
// entries in the instance's __dict__.
void bind_records(py::module_& root) {
    py::module_ stream_module = module_at(root, "validator.model.file_stream");
    // The shared_ptr holder matches ValidatorInput::file, so Python and a record can own one
    // stream together.
    py::class_<FileStream, std::shared_ptr<FileStream>> stream(
        stream_module, "FileStream", "A binary input stream on one open regular file.");
    stream.def(py::init([](const PathArg& path) { return std::make_shared<FileStream>(path.value); }),
               py::arg("path"));
    stream.def(
        "read",
        [](FileStream& self, std::int64_t n) {
            // The sign is tested before the cast: -1 as a size_t would be the largest possible
            // count. Any negative n reads all, as Python's own read does.
            std::string data = call_released([&] { return n < 0 ? self.read_all() : self.read(static_cast<std::size_t>(n)); });
            // Built after call_released has returned, because creating a Python object needs the
            // GIL. The explicit py::bytes matters as well: a returned std::string would be decoded
            // as UTF-8 text, which fails on binary data.
            return py::bytes(data);
        },
        py::arg("n") = -1);
    // Takes an offset without a whence argument, and answers the new position as Python's seek
    // does.
    stream.def("seek", [](FileStream& self, std::int64_t offset) { self.seek(offset); return self.tell(); },
               py::arg("offset"));
    stream.def("tell", &FileStream::tell);
    stream.def_property_readonly("closed", &FileStream::closed);
    stream.def("close", &FileStream::close);
    stream.def_property_readonly("name", &FileStream::name);
    stream.def("fileno", &FileStream::fd);

    py::module_ input_module = module_at(root, "validator.model.validator_input");
    py::class_<ValidatorInput, std::shared_ptr<ValidatorInput>> input(
        input_module, "ValidatorInput", py::dynamic_attr(),
        "One file to validate: name, extension, size, open stream and MIME type.");
    // The record keeps a host's own file beside the stream it reads: `file` answers it and
    // close() closes it too.
    input.def(
        "__init__",
        [](py::detail::value_and_holder& v_h, std::string name, std::string extension, std::int64_t size,
           py::handle file, std::optional<std::string> content_type) {
            // The constructor is written by hand because a py::init factory does not get the
            // Python object, which keep_host_file needs. stream_of runs while the arguments are
            // evaluated, so if it throws, value_ptr is not set and no half-built record remains.
            // These are names from pybind11's detail namespace, so check them when upgrading the
            // library.
            v_h.value_ptr() = py::detail::initimpl::construct_or_initialize<ValidatorInput>(
                std::move(name), std::move(extension), size, stream_of(file), std::move(content_type));
            // v_h.inst is the Python instance under construction. Its __dict__ already exists at
            // this point, which is enough for keep_host_file.
            keep_host_file(reinterpret_cast<PyObject*>(v_h.inst), file);
        },
        py::detail::is_new_style_constructor(), py::kw_only(), py::arg("name"), py::arg("extension"),
        py::arg("size"), py::arg("file"), py::arg("content_type") = py::none());
    // No host file is involved here, so `file` answers a FileStream on such a record.
    input.def_static(
        "from_path",
        [](const PathArg& path) {
            return std::make_shared<ValidatorInput>(call_released([&] { return ValidatorInput::from_path(path); }));
        },
        py::arg("path"), "The record of the file at `path`, its stream open.");
    input.def_readwrite("name", &ValidatorInput::name);
    input.def_readwrite("extension", &ValidatorInput::extension);
    input.def_readwrite("size", &ValidatorInput::size);
    // Reading prefers the host's own object, so the caller gets back the file it put in and not
    // the stream made from it.
    input.def_property(
        "file",
        [](py::object self) -> py::object {
            py::dict attributes = self.attr("__dict__");
            if (attributes.contains(kHostFile)) return attributes[kHostFile];
            return py::cast(self.cast<const ValidatorInput&>().file);
        },
        [](py::object self, py::handle file) {
            // stream_of goes first: when it rejects the file, the record keeps both its former
            // stream and its former host file. A replaced host file is let go, not closed.
            self.cast<ValidatorInput&>().file = stream_of(file);
            keep_host_file(self, file);
        });
    input.def_readwrite("content_type", &ValidatorInput::content_type);
    input.def("close", &close_input, "Closes the stream (and a host's file); never fails with an ordinary error.");
    input.def("__enter__", [](py::object self) { return self; });
    // Returning false lets an exception from the with block go on to the caller.
    input.def("__exit__", [](py::object self, py::args) {
        close_input(self);
        return false;
    });

    py::module_ result_module = module_at(root, "validator.model.validator_result");
    py::class_<ValidatorResult> result(result_module, "ValidatorResult", py::dynamic_attr(),
                                       "The outcome of one validator on one file.");
    // Leaves _params unset, so the first read of `params` builds a new dict rather than answering
    // the one passed in. None and an omitted argument both give an empty object, not a null Value.
    result.def(py::init([](bool is_valid, std::string source_validator, std::string message, py::handle params) {
                   return ValidatorResult(is_valid, std::move(source_validator), std::move(message),
                                          params.is_none() ? Value::object() : to_value(params));
               }),
               py::kw_only(), py::arg("is_valid"), py::arg("source_validator"), py::arg("message") = "",
               py::arg("params") = py::none());
    result.def_readwrite("is_valid", &ValidatorResult::is_valid);
    result.def_readwrite("source_validator", &ValidatorResult::source_validator);
    result.def_readwrite("message", &ValidatorResult::message);
    // Unlike the constructor, the setter keeps the caller's own object: after result.params = p, a
    // later p["n"] = 3 shows in the result. The conversion comes first, so a value that to_value
    // refuses leaves the stored dict as it was.
    result.def_property(
        "params", [](py::object self) { return params_of(self); },
        [](py::object self, py::handle params) {
            self.cast<ValidatorResult&>().params = to_value(params);
            // py::dict around an object that is a dict already is another reference to it, not a
            // copy, so this writes into the instance.
            py::dict(self.attr("__dict__"))[kParams] = params;
        });
    result.def("to_dict", [](py::object self) { return to_python(synced(self).to_dict()); });
    // Compares the synced contents of both sides, so keys set through `params` count.
    // NotImplemented lets Python try the other operand and then fall back to identity, which makes
    // a comparison with a string False instead of an error. pybind11 makes a class with __eq__ but
    // no __hash__ unhashable, so results cannot be set members or dict keys.
    result.def("__eq__", [](py::object self, py::object other) -> py::object {
        if (!py::isinstance<ValidatorResult>(other)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
        return py::bool_(synced(self).to_dict() == synced(other).to_dict());
    });
    result.def("__repr__", [](py::object self) {
        return "ValidatorResult(" + py::repr(to_python(synced(self).to_dict())).cast<std::string>() + ")";
    });

    py::module_ package = module_at(root, "validator.model");
    package.attr("ValidatorInput") = input;
    package.attr("ValidatorResult") = result;
    set_all(package, {"ValidatorInput", "ValidatorResult"});
}

// Base and derived classes must use the same kind of holder in pybind11, hence shared_ptr here as
// for BaseValidator. There is no host class in the list, so a _validate written in a Python
// subclass of V is not reached from C++.
template <class V>
using ValidatorClass = py::class_<V, BaseValidator, std::shared_ptr<V>>;

// Call it after BaseValidator is registered: pybind11 refuses a class whose base it does not know
// yet.
template <class V>
ValidatorClass<V> validator_class(py::module_& root, std::string_view module, const char* name, const char* doc) {
    py::module_ m = module_at(root, module);
    return ValidatorClass<V>(m, name, doc);
}

// The host's validators a pipeline holds.
void pipeline_host_refs(const validator::PipelineValidator& pipeline, HostRefs& refs) {
    for (const auto& member : pipeline.validators) refs.add(member);
}

void bind_validators(py::module_& root) {
    py::module_ base_module = module_at(root, "validator.base_validator");
    py::class_<BaseValidator, PyBaseValidator, std::shared_ptr<BaseValidator>> base(
        base_module, "BaseValidator", "The base of every file validator.");
    // Here and in the classes below, None for applicable_extensions arrives as nullopt, while an
    // empty list arrives as a vector that is present but empty.
    def_host_init<PyBaseValidator, bool, Extensions>(base, {"_validate"}, py::arg("stop_on_failure") = false,
                                                     py::arg("applicable_extensions") = py::none());
    base.def(
        "validate",
        [](BaseValidator& self, const ValidatorInput& input) {
            return call_released([&] { return self.validate(input); });
        },
        py::arg("file_validation_input"), "The validator's result, or a pass when it does not apply.");
    // Takes self as a plain object and throws directly. A host's super()._validate(...) thus gets
    // the error and does not travel through the virtual call back into its own override.
    base.def(
        "_validate",
        [](py::object, py::handle) -> ValidatorResult { throw NotImplementedError("Subclasses must implement this method"); },
        py::arg("file_validation_input"));
    base.def_readwrite("stop_on_failure", &BaseValidator::stop_on_failure);
    // Reading converts the vector to a new list, so applicable_extensions.append(...) changes a
    // copy. Assign a whole list to change the validator.
    base.def_readwrite("applicable_extensions", &BaseValidator::applicable_extensions);

    using validator::CharacterCountValidator;
    auto characters = validator_class<CharacterCountValidator>(
        root, "validator.character_count_validator", "CharacterCountValidator",
        "The characters of a plain-text or delimited-text file against a limit.");
    // The limit is an integer, so pybind11 rejects 2.5 with a TypeError. The default of
    // stop_on_failure differs by class: False here and for page count, True for file size and
    // media duration.
    characters.def(py::init([](std::int64_t limit, bool stop, Extensions extensions) {
                       return std::make_shared<CharacterCountValidator>(limit, stop, std::move(extensions));
                   }),
                   py::arg("max_character_length") = 500000, py::arg("stop_on_failure") = false,
                   py::arg("applicable_extensions") = py::none());
    characters.def_readwrite("max_character_length", &CharacterCountValidator::max_character_length);
    // A Python int taken at import; assigning to the class attribute does not change the C++
    // constant.
    characters.attr("CHUNK_SIZE_BYTES") = CharacterCountValidator::CHUNK_SIZE_BYTES;
    characters.def(
        "_count_characters",
        [](const CharacterCountValidator& self, const ValidatorInput& input) {
            return call_released([&] { return self._count_characters(input); });
        },
        py::arg("file_validation_input"));

    using validator::FileSizeValidator;
    auto size = validator_class<FileSizeValidator>(root, "validator.file_size_validator", "FileSizeValidator",
                                                   "The file's size in bytes against a limit.");
    // The default limit comes from the C++ constant, so the two languages cannot drift apart.
    size.def(py::init([](std::int64_t limit, bool stop, Extensions extensions) {
                 return std::make_shared<FileSizeValidator>(limit, stop, std::move(extensions));
             }),
             py::arg("max_file_size") = FileSizeValidator::kDefaultMaxFileSize, py::arg("stop_on_failure") = true,
             py::arg("applicable_extensions") = py::none());
    size.def_readwrite("max_file_size", &FileSizeValidator::max_file_size);

    using validator::MediaDurationValidator;
    auto duration = validator_class<MediaDurationValidator>(
        root, "validator.media_duration_validator", "MediaDurationValidator",
        "The play time of an audio or video file against a limit.");
    // This limit is a double, so fractions and Python integers are both accepted. The default of
    // 1800.0 seconds is 30 minutes.
    duration.def(py::init([](double limit, bool stop, Extensions extensions) {
                     return std::make_shared<MediaDurationValidator>(limit, stop, std::move(extensions));
                 }),
                 py::arg("max_duration_seconds") = 1800.0, py::arg("stop_on_failure") = true,
                 py::arg("applicable_extensions") = py::none());
    duration.def_readwrite("max_duration_seconds", &MediaDurationValidator::max_duration_seconds);
    duration.def(
        "_get_duration_seconds",
        [](const MediaDurationValidator& self, const ValidatorInput& input) {
            return call_released([&] { return self._get_duration_seconds(input); });
        },
        py::arg("file_validation_input"));

    using validator::PageCountValidator;
    auto pages = validator_class<PageCountValidator>(root, "validator.page_count_validator", "PageCountValidator",
                                                     "The pages of a PDF against a limit.");
    pages.def(py::init([](std::int64_t limit, bool stop, Extensions extensions) {
                  return std::make_shared<PageCountValidator>(limit, stop, std::move(extensions));
              }),
              py::arg("max_pages") = 100, py::arg("stop_on_failure") = false,
              py::arg("applicable_extensions") = py::none());
    pages.def_readwrite("max_pages", &PageCountValidator::max_pages);

    using validator::PipelineValidator;
    py::module_ pipeline_module = module_at(root, "validator.pipeline_validator");
    // pipeline_host_refs names what a pipeline holds of the host's. If PipelineValidator gains
    // another field that can hold a host validator, add it there too.
    py::class_<PipelineValidator, std::shared_ptr<PipelineValidator>> pipeline(
        pipeline_module, "PipelineValidator",
        collected<PipelineValidator, &pipeline_host_refs>(),
        "Runs validators in order on one file and returns their results.");
    pipeline.def(py::init([] { return std::make_shared<PipelineValidator>(); }));
    pipeline.def(
        "add_validator",
        [](py::object self, py::handle validator) {
            // A host validator's _validate lives in its Python object. A plain shared_ptr would
            // keep just the C++ half, and the override would be gone once the host dropped its
            // last reference, as in add_validator(MyValidator()).
            self.cast<PipelineValidator&>().add_validator(held_with_python<BaseValidator>(validator));
            // `self` is taken as a Python object so that this very object can be returned, which
            // allows chained add_validator calls.
            return self;
        },
        py::arg("validator"), "Appends the validator and returns the same pipeline.");
    pipeline.def(
        "validate",
        [](const PipelineValidator& self, const ValidatorInput& input) {
            return call_released([&] { return self.validate(input); });
        },
        py::arg("file_validation_input"));
    // Each read makes a new list, so appending to it does not extend the pipeline. The elements
    // are the validators' existing Python objects where they have one.
    pipeline.def_property_readonly("validators", [](const PipelineValidator& self) {
        py::list validators;
        for (const auto& v : self.validators) validators.append(py::cast(v));
        return validators;
    });

    // BaseValidator is not published here; hosts import it from validator.base_validator.
    py::module_ package = module_at(root, "validator");
    package.attr("CharacterCountValidator") = characters;
    package.attr("FileSizeValidator") = size;
    package.attr("MediaDurationValidator") = duration;
    package.attr("PageCountValidator") = pages;
    package.attr("PipelineValidator") = pipeline;
    set_all(package,
            {"CharacterCountValidator", "FileSizeValidator", "MediaDurationValidator", "PageCountValidator",
             "PipelineValidator"});
}

}  // namespace

void bind_validator(py::module_& root) {
    // The records come first because pybind11 writes signatures when a function is defined: the
    // validators' methods then show ValidatorInput and ValidatorResult by their Python names.
    bind_records(root);
    bind_validators(root);
}

}  // namespace zt_py
