#pragma once
// The chunk enricher of StructuredElementChunker.chunk() from Python: a host's callable as the
// ChunkEnricher the chunker calls, the shape check of such a callable, and the chunker's other
// keyword options.
#include <pybind11/pybind11.h>

#include "core/host_object.hpp"
#include "core/kwargs.hpp"
#include "zanth_tessel/chunker/structured_element/chunk_enricher.hpp"

namespace zt_py {

namespace py = pybind11;

// A Python enricher: called with an Element and a list of Element, returns an Element. Named, so
// that the chunker's check can reach the Python object (check_enricher_shape).
struct HostChunkEnricher {
    HostObject callable;
    zanth_tessel::model::Element operator()(zanth_tessel::model::Element chunk,
                                            zanth_tessel::chunker::ChunkSources elements) const;
};

// Needs the GIL. Raises ValueError with the check's message when `enricher` is not callable or
// does not declare (chunk: Element, elements: list[Element]) -> Element; an error of reading its
// signature passes as it is. The library's own enrichers pass.
void check_enricher_shape(py::handle enricher);

// Python keywords to the options of chunk(): "enrich_chunk" as a ChunkEnricher object.
zanth_tessel::Kwargs chunker_kwargs(const py::kwargs& kwargs);

}  // namespace zt_py
