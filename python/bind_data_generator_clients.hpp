#pragma once
// The clients a host passes to the data generators, as the C++ interfaces the generators call:
// an image-to-caption converter (an object whose convert(image_source, **request) returns, or
// awaits to, a result with `result` and `metadata`), a PII text analyser (an object whose
// analyze(text, language, entities) returns findings with `entity_type`, `start` and `end`), and
// the caption formatting callable of generate().
#include <pybind11/pybind11.h>

#include <memory>

#include "platform/zanth_multimodal/base_image_to_caption.hpp"
#include "platform/zanth_privacy/text_analyzer.hpp"
#include "support/kwargs.hpp"

namespace zt_py {

namespace py = pybind11;

// Needs the GIL. The host's converter as the generator's converter.
std::shared_ptr<const zanth_multimodal::BaseImageToCaption> image_to_caption_client(py::handle converter);
// Needs the GIL. The Python object behind a converter made by image_to_caption_client.
py::object client_object(const std::shared_ptr<const zanth_multimodal::BaseImageToCaption>& converter);
// The host's converter itself, borrowed, or null (no Python call: the cycle collector reads it).
py::handle client_host(const std::shared_ptr<const zanth_multimodal::BaseImageToCaption>& converter);

// Needs the GIL. The host's analyser, or null for None (the generator then makes its own).
std::shared_ptr<const zanth_privacy::BaseTextAnalyzer> text_analyzer_client(py::handle analyzer);

// Python keywords to the options of generate(): "image_format_func" as an ImageFormatFunc.
zanth_tessel::Kwargs generator_kwargs(const py::kwargs& kwargs);

}  // namespace zt_py
