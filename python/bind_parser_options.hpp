#pragma once
// The keyword options of the parsers' parse(): the caption extractors a host passes as Python
// callables, and the default extractors as Python callables.
#include <pybind11/pybind11.h>

#include <string>
#include <utility>

#include "core/call.hpp"
#include "core/host_object.hpp"
#include "core/kwargs.hpp"
#include "core/values.hpp"
#include "zanth_tessel/parser/table/table_caption_parser.hpp"

namespace zt_py {

namespace py = pybind11;

// A Python extractor as the table caption parser calls it: one text in, (caption, remaining
// text) out. Named, so that a Python parser later in a pipeline gets the callable back.
struct HostCaptionExtractor {
    HostObject callable;
    std::pair<std::string, std::string> operator()(const std::string& text) const;
};

// Python keywords to the options of parse() (and of the parser pipeline, which hands them on):
// the two extractor keywords as CaptionExtractor objects.
zanth_tessel::Kwargs parser_kwargs(const py::kwargs& kwargs);

// A default extractor, made by `curry` for the flag, as a Python callable.
py::cpp_function caption_extractor(zanth_tessel::parser::table_caption_parser::CaptionExtractor extractor);

template <zanth_tessel::parser::table_caption_parser::CaptionExtractor (*curry)(bool)>
py::cpp_function caption_extractor_function(bool remove_caption_from_element) {
    return caption_extractor(curry(remove_caption_from_element));
}

// parse(loaded_elements, **kwargs) of a library parser: the GIL released while it parses.
template <class Class>
void def_parse(Class& cls) {
    using Parser = typename Class::type;
    cls.def(
        "parse",
        [](Parser& parser, py::handle loaded_elements, const py::kwargs& kwargs) {
            zanth_tessel::Value elements = to_value(loaded_elements);
            zanth_tessel::Kwargs options = parser_kwargs(kwargs);
            return to_python(call_released([&] { return parser.parse(elements, options); }));
        },
        py::arg("loaded_elements"));
}

}  // namespace zt_py
