#pragma once
// The indexer package's binding files: what they share.
#include <chrono>
#include <memory>
#include <stop_token>
#include <string>

#include <pybind11/pybind11.h>

#include "core/core.hpp"
#include "core/sigterm_scope.hpp"
#include "platform/zanth_inference/base_em_invoker.hpp"
#include "support/cancellation.hpp"
#include "support/kwargs.hpp"
#include "support/value.hpp"

namespace zt_py {

namespace py = pybind11;

// The graph indexers, their stores and the schema validator (bind_indexer_graph.cpp).
void bind_indexer_graph(py::module_& root);

// The embedder a store or index is given: one of the library's invokers, or a host object with
// `embed(texts)` (a list of float lists, one per text) and optionally `model_name`. None: null.
std::shared_ptr<zanth_inference::BaseEMInvoker> em_invoker_from(const py::object& object);

// How long an interrupted or terminated index_file_chunks waits for its runs to be taken back
// (the README's ten seconds).
inline constexpr std::chrono::milliseconds kTakeBackWait{10000};

// The nine operations of the indexer contract on a bound indexer class T, with their keyword
// options; every call with the GIL released.
template <class T, class Class>
void def_indexer_operations(Class& cls) {
    using zanth_tessel::Kwargs;
    using zanth_tessel::Value;
    cls.def(
           "index_file_chunks",
           [](T& self, const py::object& elements, const std::string& file_id, const py::kwargs& kwargs) {
               Value chunks = to_value(elements);
               Kwargs options = to_kwargs(kwargs);
               return to_python(call_released([&] {
                   if constexpr (requires { self.abandon_runs(kTakeBackWait); }) {
                       // Ctrl-C and SIGTERM take the store's runs under way back (a run whose
                       // mark was answered completes), as ingest does; the call ends once they
                       // are (under SIGTERM, the process).
                       SigtermScope sigterm(kTakeBackWait);
                       std::stop_callback take_back(zanth_tessel::current_stop_token(),
                                                    [&] { self.abandon_runs(kTakeBackWait); });
                       return self.index_file_chunks(chunks, file_id, options);
                   } else {
                       return self.index_file_chunks(chunks, file_id, options);
                   }
               }));
           },
           py::arg("elements"), py::arg("file_id"),
           "Stores the file's chunks; reply {success, error_message, total}.")
        .def(
            "get_file_chunks",
            [](T& self, const std::string& file_id, int page, int size, const py::kwargs& kwargs) {
                Kwargs options = to_kwargs(kwargs);
                return to_python(call_released([&] { return self.get_file_chunks(file_id, page, size, options); }));
            },
            py::arg("file_id"), py::arg("page") = 0, py::arg("size") = 20,
            "One page of the file's chunks: {chunks, pagination}, pages counted from 0.")
        .def(
            "delete_file_chunks",
            [](T& self, const std::string& file_id, const py::kwargs& kwargs) {
                Kwargs options = to_kwargs(kwargs);
                return to_python(call_released([&] { return self.delete_file_chunks(file_id, options); }));
            },
            py::arg("file_id"), "Deletes the file's chunks; reply {success, error_message}.")
        .def(
            "index_chunks",
            [](T& self, const py::object& elements, const py::kwargs& kwargs) {
                Value chunks = to_value(elements);
                Kwargs options = to_kwargs(kwargs);
                return to_python(call_released([&] { return self.index_chunks(chunks, options); }));
            },
            py::arg("elements"), "Inserts or overwrites chunks, deleting nothing first; reply with total.")
        .def(
            "index_chunk",
            [](T& self, const py::object& element, const py::kwargs& kwargs) {
                Value chunk = to_value(element);
                Kwargs options = to_kwargs(kwargs);
                return to_python(call_released([&] { return self.index_chunk(chunk, options); }));
            },
            py::arg("element"), "Stores one chunk; reply with chunk_id.")
        .def(
            "get_chunk",
            [](T& self, const std::string& chunk_id, const std::string& file_id, const py::kwargs& kwargs) {
                Kwargs options = to_kwargs(kwargs);
                return to_python(call_released([&] { return self.get_chunk(chunk_id, file_id, options); }));
            },
            py::arg("chunk_id"), py::arg("file_id"), "The chunk, or None.")
        .def(
            "update_chunk",
            [](T& self, const py::object& element, const py::kwargs& kwargs) {
                Value chunk = to_value(element);
                Kwargs options = to_kwargs(kwargs);
                return to_python(call_released([&] { return self.update_chunk(chunk, options); }));
            },
            py::arg("element"), "Replaces the chunk's text and metadata; reply with chunk_id.")
        .def(
            "update_chunk_metadata",
            [](T& self, const std::string& chunk_id, const std::string& file_id, const py::object& metadata,
               const py::kwargs& kwargs) {
                Value patch = to_value(metadata);
                Kwargs options = to_kwargs(kwargs);
                return to_python(
                    call_released([&] { return self.update_chunk_metadata(chunk_id, file_id, patch, options); }));
            },
            py::arg("chunk_id"), py::arg("file_id"), py::arg("metadata"), "Patches the given metadata keys.")
        .def(
            "delete_chunk",
            [](T& self, const std::string& chunk_id, const std::string& file_id, const py::kwargs& kwargs) {
                Kwargs options = to_kwargs(kwargs);
                return to_python(call_released([&] { return self.delete_chunk(chunk_id, file_id, options); }));
            },
            py::arg("chunk_id"), py::arg("file_id"), "Deletes one chunk; reply {success, error_message}.");
}

}  // namespace zt_py
