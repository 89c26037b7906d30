/*
 * Converts the keyword arguments of a Python parse call into parser options, so that the parser
 * can call a host's caption extractor like a C++ one, and wraps library extractors as Python
 * callables.
 */
#include "bind_parser_options.hpp"

#include <pybind11/stl.h>

#include "bind_stage_base.hpp"

namespace zt_py {

namespace tcp = zanth_tessel::parser::table_caption_parser;

std::pair<std::string, std::string> HostCaptionExtractor::operator()(const std::string& text) const {
    // The parser runs without the GIL, so each call takes it back here. A result that is not a
    // pair of strings makes the cast throw.
    return with_host([&] { return callable.get()(text).cast<std::pair<std::string, std::string>>(); });
}

zanth_tessel::Kwargs parser_kwargs(const py::kwargs& kwargs) {
    static const KwargObjects adapters = [] {
        KwargObjects made;
        auto extractor = kwarg_object(
            [](py::handle value) { return tcp::CaptionExtractor(HostCaptionExtractor{HostObject(value)}); });
        made.emplace(std::string(tcp::UPPER_CAPTION_EXTRACTOR), extractor);
        made.emplace(std::string(tcp::LOWER_CAPTION_EXTRACTOR), extractor);
        return made;
    }();
    return to_kwargs(kwargs, adapters);
}

py::cpp_function caption_extractor(tcp::CaptionExtractor extractor) {
    return py::cpp_function([extractor = std::move(extractor)](const std::string& text) { return extractor(text); },
                            py::arg("text"));
}

}  // namespace zt_py
