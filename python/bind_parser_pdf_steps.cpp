/*
 * Lets Python call and replace the single steps of the PDF parser. Data crosses in two directions:
 * the bound methods turn Python elements into records, run one step and return new Python objects,
 * while PyPDFParser sits behind the same virtual steps, passes the records to a Python override if
 * there is one and otherwise runs the library's step. Both directions share the converters, so a
 * table has one dict form everywhere. The bound in-place steps work on converted records, so a
 * caller goes on with the returned list.
 */
#include "bind_parser_pdf_steps.hpp"

#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bind_loader_host.hpp"
#include "bind_parser_options.hpp"
#include "core/core.hpp"
#include "zanth_tessel/parser/document/pdf_parser.hpp"

namespace zt_py {

namespace pp = zanth_tessel::parser::pdf_parser;
using zanth_tessel::model::Element;
using zanth_tessel::parser::PDFParser;
using Elements = std::vector<Element>;
using loader::element_objects;
using loader::element_records;

// The steps a Python subclass replaces, reached from the bindings (they are protected).
class PDFParserSteps : public PDFParser {
public:
    using PDFParser::_define_element_structure_for_header_footer;
    using PDFParser::_define_font_style_structure_category;
    using PDFParser::_define_structure_based_on_metadatas;
    using PDFParser::_get_font_style_frequency;
    using PDFParser::_get_y_coordinate_page_frequency;
    using PDFParser::_set_null_style_elements_as_paragraph;
};

namespace {

// The step tables as Python dicts keyed by (bottom, top) and (font_family, font_size), and back.
py::dict y_frequency_object(const pp::YCoordinateFrequency& frequency) {
    py::dict out;
    // Bottom comes first in the key: a position with bottom 40.0 and top 52.0 counted 3 times
    // becomes {(40.0, 52.0): 3}. y_frequency_record reads the pair in the same order, so the two
    // must change together.
    for (const auto& [y, count] : frequency) out[py::make_tuple(y.bottom, y.top)] = count;
    return out;
}
pp::YCoordinateFrequency y_frequency_record(py::handle mapping) {
    pp::YCoordinateFrequency out;
    // The mapping has to be a dict already, because reinterpret_borrow takes it over without
    // checking its type.
    for (auto [key, count] : py::reinterpret_borrow<py::dict>(mapping)) {
        // The key may hold ints, which the cast turns into doubles; a key that is not a sequence
        // of two numbers makes it throw.
        auto pair = key.cast<std::pair<double, double>>();
        out[{pair.first, pair.second}] = count.cast<std::int64_t>();
    }
    return out;
}
py::tuple style_object(const pp::FontStyle& style) { return py::make_tuple(style.family, style.size); }
pp::FontStyle style_record(py::handle style) {
    auto pair = style.cast<std::pair<std::string, double>>();
    return {pair.first, pair.second};
}
// Serves both tables keyed by style: the mapped type of Map decides whether the dict values become
// numbers or strings.
template <class Map>
py::dict style_map_object(const Map& map) {
    py::dict out;
    for (const auto& [style, value] : map) out[style_object(style)] = value;
    return out;
}
// The inverse of style_map_object. Value names the type that every dict value is cast to, and one
// entry that does not convert ends the whole conversion with an exception.
template <class Map, class Value>
Map style_map_record(py::handle mapping) {
    Map out;
    for (auto [key, value] : py::reinterpret_borrow<py::dict>(mapping)) out[style_record(key)] = value.template cast<Value>();
    return out;
}

}  // namespace

// A Python subclass's steps run in Python with the GIL taken; a step it does not replace is the
// library's. An in-place step's Python result is the list the parse goes on with.
class PyPDFParser : public PDFParser {
public:
    void _define_structure_based_on_metadatas(Elements& elements, double header_footer_tolerance) override {
        // This is the driver, so an override of it takes the place of the whole sequence, and
        // other steps run only if it calls them. The fallback names PDFParser explicitly: an
        // unqualified call would dispatch back to this method and recurse without end.
        if (!in_place("_define_structure_based_on_metadatas", elements, header_footer_tolerance))
            PDFParser::_define_structure_based_on_metadatas(elements, header_footer_tolerance);
    }
    void _set_null_style_elements_as_paragraph(Elements& elements) override {
        if (!in_place("_set_null_style_elements_as_paragraph", elements))
            PDFParser::_set_null_style_elements_as_paragraph(elements);
    }
    YCoordinateFrequency _get_y_coordinate_page_frequency(const Elements& elements) override {
        auto replaced = step_result("_get_y_coordinate_page_frequency", [&](py::function& step) {
            return y_frequency_record(step(element_objects(elements)));
        });
        // The test is whether an override ran, not whether its table has entries: an override that
        // returns {} still replaces the library's step.
        return replaced ? std::move(*replaced) : PDFParser::_get_y_coordinate_page_frequency(elements);
    }
    FontStyleFrequency _get_font_style_frequency(const Elements& elements) override {
        auto replaced = step_result("_get_font_style_frequency", [&](py::function& step) {
            return style_map_record<FontStyleFrequency, std::int64_t>(step(element_objects(elements)));
        });
        return replaced ? std::move(*replaced) : PDFParser::_get_font_style_frequency(elements);
    }
    void _define_element_structure_for_header_footer(Elements& elements, const YCoordinateFrequency& frequency,
                                                     double header_footer_tolerance) override {
        if (!in_place("_define_element_structure_for_header_footer", elements, frequency, header_footer_tolerance))
            PDFParser::_define_element_structure_for_header_footer(elements, frequency, header_footer_tolerance);
    }
    FontStyleStructureMap _define_font_style_structure_category(const Elements& elements,
                                                               const FontStyle& paragraph_font_style) override {
        auto replaced = step_result("_define_font_style_structure_category", [&](py::function& step) {
            // The override gets the style as a (family, size) tuple, the same form as the keys of
            // the dict it has to return.
            return style_map_record<FontStyleStructureMap, std::string>(
                step(element_objects(elements), style_object(paragraph_font_style)));
        });
        return replaced ? std::move(*replaced)
                        : PDFParser::_define_font_style_structure_category(elements, paragraph_font_style);
    }
    std::string class_name() const override {
        // The cast to PDFParser matters because pybind11 registers instances under the bound
        // class, not under this trampoline type.
        return with_host([&] { return python_type_name(static_cast<const PDFParser*>(this)); });
    }

private:
    // The result of the Python override of step `name`, converted by `call`; nothing when the
    // subclass does not replace the step (the library's step then runs, without the GIL).
    template <class Call, class Result = decltype(std::declval<Call&>()(std::declval<py::function&>()))>
    std::optional<Result> step_result(const char* name, Call&& call) {
        // Result is deduced from what `call` returns, so each step states its table type once, in
        // its lambda. The conversion happens inside the callback, while the GIL is still held.
        // Both callbacks return the same optional type, whose empty state tells the caller to run
        // the library's step.
        return call_override(
            static_cast<const PDFParser*>(this), name,
            [&](py::function& step) { return std::optional<Result>(call(step)); },
            [] { return std::optional<Result>(); });
    }
    // Runs the Python override of an in-place step, if any: its result replaces `elements`.
    template <class... Args>
    bool in_place(const char* name, Elements& elements, const Args&... args) {
        return call_override(
            static_cast<const PDFParser*>(this), name,
            [&](py::function& step) {
                // What the override returns is stored, so one that edits its argument must return
                // the list as well. The assignment comes last: if the override raises or its
                // result does not convert, `elements` keeps its old content.
                elements = element_records(step(element_objects(elements), python_argument(args)...));
                return true;
            },
            [] { return false; });
    }
    // in_place picks one of these overloads for each extra argument of a step. A step with an
    // argument of a new type needs an overload here.
    static py::object python_argument(double value) { return py::float_(value); }
    static py::object python_argument(const YCoordinateFrequency& frequency) { return y_frequency_object(frequency); }
};

py::object bind_pdf_parser(py::module_& module, const char* doc) {
    // BaseParser has to be bound before this runs, since pybind11 looks up a base class when it
    // creates the derived one.
    py::class_<PDFParser, PyPDFParser, zanth_tessel::parser::BaseParser, std::shared_ptr<PDFParser>> cls(
        module, "PDFParser", doc);
    def_parse(cls);
    // pybind11 uses the first factory for PDFParser itself and the second for a Python subclass,
    // so only subclass instances pay for looking up overrides.
    cls.def(py::init([] { return std::make_shared<PDFParser>(); }, [] { return std::make_shared<PyPDFParser>(); }));
    cls.def(
        "_define_structure_based_on_metadatas",
        [](PDFParser& self, py::handle elements, double tolerance) {
            Elements records = element_records(elements);
            // Naming the step through PDFParserSteps passes the access check, yet the pointer has
            // type member of PDFParser, so it applies to any parser without a cast. The call
            // through it stays virtual and reaches PyPDFParser for a Python subclass.
            auto step = &PDFParserSteps::_define_structure_based_on_metadatas;
            // Only the step itself runs inside call_released. The conversions before and after it
            // touch Python objects and must stay outside.
            call_released([&] { (self.*step)(records, tolerance); });
            return element_objects(records);
        },
        py::arg("elements"), py::arg("header_footer_tolerance"), "The driver: every step in order on the list; returns it.");
    cls.def(
        "_set_null_style_elements_as_paragraph",
        [](PDFParser& self, py::handle elements) {
            Elements records = element_records(elements);
            auto step = &PDFParserSteps::_set_null_style_elements_as_paragraph;
            call_released([&] { (self.*step)(records); });
            return element_objects(records);
        },
        py::arg("elements"), "Uncategorized elements without font data become paragraphs; returns the list.");
    cls.def(
        "_get_y_coordinate_page_frequency",
        [](PDFParser& self, py::handle elements) {
            Elements records = element_records(elements);
            auto step = &PDFParserSteps::_get_y_coordinate_page_frequency;
            // The table leaves call_released as a C++ value and becomes a dict only afterwards,
            // when Python objects may be created again.
            return y_frequency_object(call_released([&] { return (self.*step)(records); }));
        },
        py::arg("elements"), "{(bottom, top): number of page runs holding it}.");
    cls.def(
        "_get_font_style_frequency",
        [](PDFParser& self, py::handle loaded_elements) {
            Elements records = element_records(loaded_elements);
            auto step = &PDFParserSteps::_get_font_style_frequency;
            return style_map_object(call_released([&] { return (self.*step)(records); }));
        },
        py::arg("loaded_elements"), "{(font_family, font_size): characters of uncategorized text}.");
    cls.def(
        "_define_element_structure_for_header_footer",
        [](PDFParser& self, py::handle elements, py::handle frequency, double tolerance) {
            Elements records = element_records(elements);
            // Accepts the dict that _get_y_coordinate_page_frequency returned, so a host can call
            // the two steps one after the other and change counts in between.
            pp::YCoordinateFrequency counts = y_frequency_record(frequency);
            auto step = &PDFParserSteps::_define_element_structure_for_header_footer;
            call_released([&] { (self.*step)(records, counts, tolerance); });
            return element_objects(records);
        },
        py::arg("elements"), py::arg("element_y_coordinate_frequency"), py::arg("header_footer_tolerance"),
        "Recurring positions near the top and bottom edges become headers and footers; returns the list.");
    cls.def(
        "_define_font_style_structure_category",
        [](PDFParser& self, py::handle elements, py::handle paragraph_font_style) {
            Elements records = element_records(elements);
            pp::FontStyle style = style_record(paragraph_font_style);
            auto step = &PDFParserSteps::_define_font_style_structure_category;
            return style_map_object(call_released([&] { return (self.*step)(records, style); }));
        },
        py::arg("elements"), py::arg("paragraph_font_style"),
        "{(font_family, font_size): \"title\", \"heading 1\"..\"heading 6\" or \"paragraph\"}; changes no element.");
    return cls;
}

}  // namespace zt_py
