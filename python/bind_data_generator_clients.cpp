/*
 * Wraps Python objects so that the C++ generators can call them as image-to-caption converters,
 * text analysers and caption formatters. The client functions check that the needed method exists
 * and store the object in an adapter. An adapter's call runs inside with_host: it turns the
 * arguments into Python objects, calls the method, waits for an awaitable answer where clients may
 * be async, and copies what it reads into a C++ result. client_host and client_object go the other
 * way, from a converter back to its Python object.
 */
#include "bind_data_generator_clients.hpp"

#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <vector>

#include "bind_stage_base.hpp"
#include "core/host_object.hpp"
#include "zanth_tessel/data_generator/image_data_generator/image_caption_data_generator.hpp"

namespace zt_py {

namespace {

// Needs the GIL. The value of a result that Python's async clients hand back: awaited on an
// event loop of its own when it is a coroutine (the generators call clients on their own
// threads, where no loop runs).
py::object settled(py::object result) {
    // A client with ordinary methods gives a plain result, which skips this branch and is returned
    // unchanged.
    if (py::module_::import("inspect").attr("isawaitable")(result).cast<bool>()) {
        py::module_ asyncio = py::module_::import("asyncio");
        if (!py::module_::import("inspect").attr("iscoroutine")(result).cast<bool>())
            result = asyncio.attr("ensure_future")(result, py::arg("loop") = asyncio.attr("new_event_loop")());
        return asyncio.attr("run")(result);
    }
    return result;
}

// Needs the GIL. `object.name`, or `object[name]` for a mapping, or None.
py::object field(py::handle object, const char* name) {
    // A missing key and a missing attribute both read as None, so callers test for one value
    // whichever shape the client returns.
    if (py::isinstance<py::dict>(object)) return py::dict(py::reinterpret_borrow<py::object>(object)).attr("get")(name);
    return py::getattr(object, name, py::none());
}

class HostImageToCaption : public zanth_multimodal::BaseImageToCaption {
public:
    explicit HostImageToCaption(py::handle converter) : converter_(converter) {}

    // The stop token is not used: a stop request doesn't reach Python, and a conversion under way
    // runs to its end.
    zanth_multimodal::ImageToCaptionResult convert(const std::string& image_source, const zanth_tessel::Value& request,
                                                   std::stop_token) const override {
        return with_host([&] {
            py::dict options(to_python(request));
            py::object answer = settled(converter_.get().attr("convert")(image_source, **options));
            zanth_multimodal::ImageToCaptionResult result;
            // A converter may answer with just the caption; the metadata then keeps its default.
            if (py::isinstance<py::str>(answer)) {
                result.result = answer.cast<std::string>();
                return result;
            }
            // A missing or None result becomes an empty optional, not an error.
            result.result = field(answer, "result").cast<std::optional<std::string>>();
            py::object metadata = field(answer, "metadata");
            // A pydantic model is dumped to plain data first, for to_value. None has no model_dump
            // and falls through to the next check.
            if (py::hasattr(metadata, "model_dump")) metadata = metadata.attr("model_dump")();
            if (!metadata.is_none()) result.metadata = to_value(metadata);
            return result;
        });
    }

    const HostObject& object() const { return converter_; }

private:
    HostObject converter_;
};

class HostTextAnalyzer : public zanth_privacy::BaseTextAnalyzer {
public:
    explicit HostTextAnalyzer(py::handle analyzer) : analyzer_(analyzer) {}

    std::vector<zanth_privacy::RecognizerResult> analyze(
        std::string_view text, const std::string& language,
        const std::optional<std::vector<std::string>>& entities) const override {
        return with_host([&] {
            // Built with an explicit size because a string_view need not end in a null byte. The
            // same string is later used to convert the offsets.
            py::str python_text(text.data(), text.size());
            py::object findings = analyzer_.get().attr("analyze")(python_text, language, entities);
            std::vector<zanth_privacy::RecognizerResult> results;
            // An analyser that found nothing has to return an empty iterable; None can't be
            // iterated and raises TypeError.
            for (py::handle finding : settled(py::reinterpret_borrow<py::object>(findings))) {
                zanth_privacy::RecognizerResult result;
                // entity_type, start and end are required: a missing one reads as None and the
                // cast throws. validated may be missing and then counts as false.
                result.entity_type = field(finding, "entity_type").cast<std::string>();
                // Python counts code points; the library counts the UTF-8 bytes before them.
                result.start = byte_offset(python_text, field(finding, "start").cast<std::size_t>());
                result.end = byte_offset(python_text, field(finding, "end").cast<std::size_t>());
                py::object validated = field(finding, "validated");
                result.validated = !validated.is_none() && validated.cast<bool>();
                results.push_back(std::move(result));
            }
            return results;
        });
    }

private:
    // Encodes the text before the offset and counts its bytes. In "né 5" the digit is at code
    // point 3, and the prefix "né " takes 1 + 2 + 1 = 4 bytes. An offset past the end is clipped
    // by the slice and gives the full byte length.
    static std::size_t byte_offset(const py::str& text, std::size_t code_points) {
        py::object prefix = text[py::slice(0, static_cast<py::ssize_t>(code_points), 1)];
        return py::len(prefix.attr("encode")("utf-8"));
    }

    HostObject analyzer_;
};

// A Python formatting callable as the generator calls it: caption text and element in, text out.
struct HostImageFormat {
    HostObject callable;
    std::string operator()(const std::string& caption_text, const zanth_tessel::model::Element& element) const {
        return with_host([&] { return callable.get()(caption_text, element_to_python(element)).cast<std::string>(); });
    }
};

}  // namespace

std::shared_ptr<const zanth_multimodal::BaseImageToCaption> image_to_caption_client(py::handle converter) {
    if (!py::hasattr(converter, "convert"))
        throw py::type_error("image_to_caption must have a convert(image_source, **request) method");
    return std::make_shared<HostImageToCaption>(converter);
}

py::handle client_host(const std::shared_ptr<const zanth_multimodal::BaseImageToCaption>& converter) {
    // The cast gives null for a null pointer as well as for another kind of converter, so both
    // yield a null handle.
    const auto* host = dynamic_cast<const HostImageToCaption*>(converter.get());
    return host ? host->object().get() : py::handle();
}

py::object client_object(const std::shared_ptr<const zanth_multimodal::BaseImageToCaption>& converter) {
    py::handle host = client_host(converter);
    return host ? py::reinterpret_borrow<py::object>(host) : py::none();
}

std::shared_ptr<const zanth_privacy::BaseTextAnalyzer> text_analyzer_client(py::handle analyzer) {
    if (analyzer.is_none()) return nullptr;
    if (!py::hasattr(analyzer, "analyze"))
        throw py::type_error("text_analyzer must have an analyze(text, language, entities) method");
    return std::make_shared<HostTextAnalyzer>(analyzer);
}

zanth_tessel::Kwargs generator_kwargs(const py::kwargs& kwargs) {
    // Built once and shared by later calls. The adapter keeps the callable as a callable, where
    // other keywords take to_kwargs' general conversion.
    static const KwargObjects adapters = {
        {"image_format_func", kwarg_object([](py::handle value) {
             return zanth_tessel::data_generator::ImageFormatFunc(HostImageFormat{HostObject(value)});
         })}};
    return to_kwargs(kwargs, adapters);
}

}  // namespace zt_py
