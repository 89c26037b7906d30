/*
 * Brings the enrich_chunk option of a Python chunk call into the library. chunker_kwargs swaps one
 * of the library's own enrichers for its C++ function and wraps anything else in a
 * HostChunkEnricher, which converts the chunk and its elements to Python for each call and the
 * result back. The wrapping does not look at the callable: check_enricher_shape does so later,
 * when the chunk call validates its enricher.
 */
#include "bind_chunker_enricher.hpp"

#include <pybind11/stl.h>

#include <vector>

#include "bind_stage_base.hpp"
#include "support/errors.hpp"
#include "zanth_tessel/chunker/structured_element/page_keys.hpp"

namespace zt_py {

using zanth_tessel::model::Element;
namespace ce = zanth_tessel::chunker::chunk_enricher;

namespace {

constexpr const char* kEnricherModule = "zanth_tessel.chunker.structured_element.chunk_enricher";

// The library enricher that the Python object `value` stands for, if it is one of the module's.
zanth_tessel::chunker::ChunkEnricherFunction library_enricher(py::handle value) {
    // Identity decides, so a library enricher runs without a round trip through Python, while a
    // Python function that merely wraps one counts as the host's own. Null means no match.
    py::module_ m = py::module_::import(kEnricherModule);
    if (value.is(m.attr("enrich_chunk"))) return ce::enrich_chunk;
    if (value.is(m.attr("enrich_pdf_chunk"))) return ce::enrich_pdf_chunk;
    if (value.is(m.attr("enrich_audio_chunk"))) return ce::enrich_audio_chunk;
    py::module_ page_keys = py::module_::import("zanth_tessel.chunker.structured_element.page_keys");
    if (value.is(page_keys.attr("enrich_with_page_keys"))) return zanth_tessel::chunker::page_keys::enrich_with_page_keys;
    return nullptr;
}

}  // namespace

Element HostChunkEnricher::operator()(Element chunk, zanth_tessel::chunker::ChunkSources elements) const {
    return with_host([&] {
        py::list sources;
        for (const Element& element : elements) sources.append(element_to_python(element));
        // Only the returned object is read back, so a callable that changes the chunk in place
        // must still return it.
        py::object result = callable.get()(element_to_python(std::move(chunk)), sources);
        return element_from_python(result, "the result of enrich_chunk");
    });
}

void check_enricher_shape(py::handle enricher) {
    if (library_enricher(enricher)) return;
    if (!PyCallable_Check(enricher.ptr())) throw py::value_error("enrich_chunk must be a callable function.");
    py::module_ inspect = py::module_::import("inspect");
    // eval_str resolves annotations kept as strings, as under "from __future__ import
    // annotations"; the identity comparisons below need the real classes.
    py::object signature = inspect.attr("signature")(enricher, py::arg("eval_str") = true);
    py::list parameters(signature.attr("parameters").attr("values")());
    if (parameters.size() != 2) throw py::value_error("enrich_chunk must have 2 parameters (chunk, elements).");
    py::object element = element_class();
    py::object empty = inspect.attr("Parameter").attr("empty");
    if (py::object(parameters[0].attr("annotation")).ptr() != element.ptr())
        throw py::value_error("The first parameter of enrich_chunk must be Element.");
    py::object second = parameters[1].attr("annotation");
    py::module_ typing = py::module_::import("typing");
    // For list[Element] get_origin gives list and get_args gives (Element,). A bare list has
    // neither and is refused.
    py::tuple arguments(typing.attr("get_args")(second));
    bool list_of_elements = second.ptr() != empty.ptr() &&
                            typing.attr("get_origin")(second).ptr() == reinterpret_cast<PyObject*>(&PyList_Type) &&
                            arguments.size() == 1 && py::object(arguments[0]).ptr() == element.ptr();
    if (!list_of_elements) throw py::value_error("The second parameter of enrich_chunk must be list[Element].");
    if (py::object(signature.attr("return_annotation")).ptr() != element.ptr())
        throw py::value_error("The return type of enrich_chunk must be Element.");
}

zanth_tessel::Kwargs chunker_kwargs(const py::kwargs& kwargs) {
    // Built on the first call and reused.
    static const KwargObjects adapters = {
        {"enrich_chunk", kwarg_object([](py::handle value) -> zanth_tessel::chunker::ChunkEnricher {
             if (auto function = library_enricher(value)) return function;
             // Checked, like any enricher, by the chunk call itself, once elements are left.
             return HostChunkEnricher{HostObject(value)};
         })}};
    return to_kwargs(kwargs, adapters);
}

}  // namespace zt_py
