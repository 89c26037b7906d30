/*
 * Lets Python code drive the paths between Python and the library on demand: conversion,
 * cancellation, logging, callbacks and exceptions. The two conversion hooks keep the GIL
 * throughout. The others, except logging asked to hold the GIL, first prepare what needs it (a
 * callable goes into a HostObject, an argument becomes a Value), then throw, wait, log or call
 * back inside call_released. Results become Python objects only after call_released has returned.
 */
#include "core/testing_hooks.hpp"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/core.hpp"
#include "support/cancellation.hpp"
#include "support/errors.hpp"
#include "support/logger.hpp"
#include "zanth_tessel/downloader/html/exception/item_scrape_failed_exception.hpp"
#include "zanth_tessel/downloader/html/exception/zyte_api_key_not_provided_exception.hpp"
#include "zanth_tessel/loader/exception/unsupported_file_extension_error.hpp"
#include "zanth_tessel/loader/exception/video_conversion_error.hpp"
#include "zanth_tessel/loader/html/exception/html_load_exception.hpp"

namespace zt_py {
namespace {

namespace zt = zanth_tessel;

// Turns an exception type into a value, so that different types can sit in one map under a common
// signature. E must be constructible from one string; exceptions that take two arguments have
// hooks of their own below.
template <class E>
std::function<void(const std::string&)> thrower() {
    return [](const std::string& message) { throw E(message); };
}

// Throws the library exception of kind `kind` with `message` (from C++, the GIL released).
void raise_error(const std::string& kind, const std::string& message) {
    static const std::map<std::string, std::function<void(const std::string&)>> throwers = {
        {"Exception", thrower<zt::Exception>()},
        {"ValueError", thrower<zt::ValueError>()},
        {"ValidationError", thrower<zt::ValidationError>()},
        {"JSONDecodeError", thrower<zt::JSONDecodeError>()},
        {"UnicodeDecodeError", thrower<zt::UnicodeDecodeError>()},
        {"TypeError", thrower<zt::TypeError>()},
        {"LookupError", thrower<zt::LookupError>()},
        {"KeyError", thrower<zt::KeyError>()},
        {"IndexError", thrower<zt::IndexError>()},
        {"AttributeError", thrower<zt::AttributeError>()},
        {"RuntimeError", thrower<zt::RuntimeError>()},
        {"NotImplementedError", thrower<zt::NotImplementedError>()},
        {"OSError", thrower<zt::OSError>()},
        {"FileNotFoundError", thrower<zt::FileNotFoundError>()},
        {"FileExistsError", thrower<zt::FileExistsError>()},
        {"PermissionError", thrower<zt::PermissionError>()},
        {"IsADirectoryError", thrower<zt::IsADirectoryError>()},
        {"NotADirectoryError", thrower<zt::NotADirectoryError>()},
        {"TimeoutError", thrower<zt::TimeoutError>()},
        {"ConnectionError", thrower<zt::ConnectionError>()},
        {"ImportError", thrower<zt::ImportError>()},
        {"CancelledError", thrower<zt::CancelledError>()},
        {"HtmlLoadException", thrower<zt::loader::HtmlLoadException>()},
        {"ItemScrapeFailedException", thrower<zt::downloader::html::exception::ItemScrapeFailedException>()},
        {"ZyteApiKeyNotProvidedException", thrower<zt::downloader::html::exception::ZyteApiKeyNotProvidedException>()},
    };
    const auto found = throwers.find(kind);
    // The lookup is exact and fails before call_released is entered: "valueerror" throws a
    // KeyError carrying that kind, and `message` is not used.
    if (found == throwers.end()) throw zt::KeyError(kind);
    call_released([&] { found->second(message); });
}

}  // namespace

void bind_testing_hooks(py::module_& native) {
    py::module_ testing = native.def_submodule("_testing");
    // Shows what conversion changes: {1: (2, 3)} comes back as {"1": [2, 3]}, as keys become
    // strings and tuples become arrays.
    testing.def("round_trip", [](py::handle value) { return to_python(to_value(value)); });
    testing.def("kwargs", [](const py::kwargs& kwargs) {
        const zt::Kwargs converted = to_kwargs(kwargs);
        py::dict summary;
        for (const std::string& name : converted.names()) {
            // A converted keyword shows up as its plain value, one kept as a Python object as a
            // pair that starts with "object", so a caller can tell which way it went. A name that
            // is neither is left out of the summary.
            if (converted.has_value(name)) summary[name.c_str()] = to_python(converted.at(name));
            else if (const HostObject* object = converted.object<HostObject>(name)) summary[name.c_str()] = py::make_tuple("object", object->get());
        }
        return summary;
    });
    // Calls `started()`, then waits (the GIL released) until the call is cancelled: CancelledError
    // then, or False after `limit` seconds (a limit that only catches a hang).
    testing.def("wait_for_cancellation", [](py::handle started, double limit) {
        const HostObject host(started);
        return call_released([&] {
            call_host<void>(host);
            // The mutex and condition variable are local and nobody notifies them: they only give
            // the wait a place to sleep until the stop token or the time limit ends it.
            std::mutex mutex;
            std::condition_variable_any never;
            std::unique_lock lock(mutex);
            never.wait_for(lock, zt::current_stop_token(), std::chrono::duration<double>(limit), [] { return false; });
            // The wait returns false on a stop and on a timeout alike, so this call tells the two
            // apart. A stop requested before the wait began is noticed too.
            zt::throw_if_cancelled("the wait");
            return false;
        });
    }, py::arg("started"), py::arg("limit"));
    // Logs `message` at `level` ("debug" ... "error") under the logger `name`, `times` times: from a
    // call (the GIL released) on this thread or on a thread of the library's (named
    // "zt-test-logger"), or holding the GIL. In a call, `then()` is called after the logging,
    // before the call ends.
    testing.def("log", [](const std::string& name, const std::string& level, const std::string& message,
                          const std::string& where, int times, py::handle then) {
        static const std::map<std::string, zt::logging::Level> levels = {
            {"debug", zt::logging::Level::debug}, {"info", zt::logging::Level::info},
            {"warning", zt::logging::Level::warning}, {"error", zt::logging::Level::error}};
        // An unknown level throws std::out_of_range here, before anything is logged, which
        // pybind11 raises as IndexError.
        const zt::logging::Level at = levels.at(level);
        auto write = [&] {
            zt::logging::Logger logger(name);
            for (int i = 0; i < times; ++i) logger.log(at, message);
        };
        // Leaves before `then` is looked at: in this mode it is not called.
        if (where == "holding the GIL") return write();
        const std::optional<HostObject> host = then.is_none() ? std::nullopt : std::optional<HostObject>(then);
        call_released([&] {
            if (where == "library thread") {
                // Joined at once, so the thread cannot outlive the locals it captures by
                // reference, and its messages are all written before `then()` is called.
                std::thread([&] {
                    // At 14 characters the name fits the 15 that Linux allows a thread.
                    pthread_setname_np(pthread_self(), "zt-test-logger");
                    write();
                }).join();
            } else {
                write();
            }
            if (host) call_host<void>(*host);
        });
    }, py::arg("name"), py::arg("level"), py::arg("message"), py::arg("where") = "call", py::arg("times") = 1,
       py::arg("then") = py::none());
    testing.def("raise_error", &raise_error, py::arg("kind"), py::arg("message"));
    testing.def("raise_unsupported_extension", [](const std::string& ext, const std::string& loader_name) {
        call_released([&] { throw zt::loader::UnsupportedFileExtensionError(ext, loader_name); });
    });
    testing.def("raise_video_conversion", [](const std::string& path, const std::string& cause) {
        call_released([&] { throw zt::loader::VideoConversionError(path, cause); });
    });
    // A library failure that replaced another (HtmlLoadException keeps its cause).
    testing.def("raise_html_load_with_cause", [](const std::string& message, const std::string& cause) {
        // The cause is really thrown and caught, since std::current_exception() gives a null
        // pointer outside a handler.
        call_released([&] {
            try {
                throw zt::FileNotFoundError(cause);
            } catch (...) {
                throw zt::loader::HtmlLoadException(message, std::current_exception());
            }
        });
    });
    // Calls `callback(value)` from C++ with the GIL released, through a library-style catch-all
    // that rethrows CancelledError and wraps anything else, and returns its result.
    testing.def("call_back", [](py::handle callback, py::handle value) {
        const HostObject host(callback);
        const zt::Value argument = to_value(value);
        zt::Value result = call_released([&] {
            try {
                return call_host(host, argument);
            } catch (const zt::CancelledError&) {
                // Has to come before the std::exception handler: the first handler that matches
                // wins, and a cancellation caught there would come out as a RuntimeError starting
                // with "wrapped: ".
                throw;
            } catch (const std::exception& e) {
                throw zt::RuntimeError(std::string("wrapped: ") + e.what());
            }
        });
        return to_python(result);
    });
}

}  // namespace zt_py
