// The parser packages: zanth_tessel.parser (the contract and the pipeline), parser.document,
// parser.html, parser.image and parser.table.
#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "bind_parser_options.hpp"
#include "bind_stage_base.hpp"
#include "bind_parser_pdf_steps.hpp"
#include "bindings.hpp"
#include "core/collected.hpp"
#include "zanth_tessel/parser/base_parser.hpp"
#include "zanth_tessel/parser/document.hpp"
#include "zanth_tessel/parser/html.hpp"
#include "zanth_tessel/parser/html/nested/html_json_processor.hpp"
#include "zanth_tessel/parser/image.hpp"
#include "zanth_tessel/parser/pipeline_parser.hpp"
#include "zanth_tessel/parser/table.hpp"

namespace zt_py {

using namespace zanth_tessel;
using parser::BaseParser;

namespace {

// A host-defined parser: parse(loaded_elements=..., **kwargs) runs in Python.
class PyBaseParser : public HostComponent<BaseParser> {
public:
    // Lets C++ callers such as a pipeline run a parser written in Python. Arguments go from Value
    // and Kwargs to Python objects, and the result comes back through to_value, so a Python parser
    // can sit between C++ ones. The last callable supplies a null Value as the fallback result.
    Value parse(const Value& loaded_elements, const Kwargs& kwargs) override {
        return call_reentrant_override(
            static_cast<const BaseParser*>(this), "parse",
            [&](py::function& method) {
                py::dict options = host_kwargs(kwargs);
                // Set after the keyword options are converted, so the real elements win over any
                // option that carries the same key.
                options["loaded_elements"] = to_python(loaded_elements);
                // Everything is passed by keyword, the elements included. A Python override must
                // therefore name its parameter loaded_elements or take it through **kwargs;
                // parse(self, elements) would raise a TypeError.
                return to_value(method(**options));
            },
            [] { return Value(nullptr); });
    }
};

// The holder has to be shared_ptr like the one BaseParser is registered with, because pybind11
// rejects a derived class whose holder kind differs from its base's.
template <class Parser>
using ParserClass = py::class_<Parser, BaseParser, std::shared_ptr<Parser>>;

// A parser constructed without arguments, in `module` (a path below the root).
template <class Parser>
ParserClass<Parser> plain_parser(py::module_& root, std::string_view module, const char* name, const char* doc) {
    // Callers may ask for the same path again afterwards to add constants beside the class, which
    // relies on module_at giving the same module for the same path.
    py::module_ m = module_at(root, module);
    ParserClass<Parser> cls(m, name, doc);
    cls.def(py::init([] { return std::make_shared<Parser>(); }));
    def_parse(cls);
    return cls;
}

// The host's parsers a pipeline holds.
void pipeline_host_refs(const parser::PipelineParser& pipeline, HostRefs& refs) {
    // Reports each parser the pipeline stores. The function is handed to collected<> where the
    // class is defined, so another field that holds host parsers would have to be reported here
    // too.
    for (const auto& member : pipeline.parsers) refs.add(member);
}

void bind_base_and_pipeline(py::module_& root) {
    py::module_ base_module = module_at(root, "parser.base_parser");
    // PyBaseParser is the alias type that makes virtual calls from C++ reach Python. The C++
    // parsers further down name only BaseParser as their base and so have no such forwarding from
    // this class.
    py::class_<BaseParser, PyBaseParser, std::shared_ptr<BaseParser>> base(
        base_module, "BaseParser", "A parser gives loaded elements their document structure.");
    def_host_init<PyBaseParser>(base, {"parse"});
    // Ignores its arguments and does not call the C++ virtual method. A subclass that calls
    // super().parse(...) thus gets None back instead of being sent into its own override again.
    base.def(
        "parse", [](py::object, py::handle, const py::kwargs&) -> py::object { return py::none(); }, py::arg("loaded_elements"),
        "The elements with their structure; a subclass provides it.");

    py::module_ pipeline_module = module_at(root, "parser.pipeline_parser");
    // No pybind11 base is given, so in Python a PipelineParser is not a subclass of BaseParser.
    // Its parse also names the first parameter elements, where the single parsers use
    // loaded_elements.
    py::class_<parser::PipelineParser, std::shared_ptr<parser::PipelineParser>> pipeline(
        pipeline_module, "PipelineParser", collected<parser::PipelineParser, &pipeline_host_refs>(),
        "Runs parsers one after another, each on the previous one's result.\n\nparse(elements, **kwargs) passes "
        "every keyword option to each parser.");
    pipeline.def(py::init([] { return std::make_shared<parser::PipelineParser>(); }));
    // Takes the bare handle so that held_with_python works on the Python object itself. An
    // ordinary shared_ptr argument would keep the C++ part alive but not necessarily the Python
    // instance, whose parse override the pipeline needs later.
    pipeline.def(
        "add_parser",
        [](parser::PipelineParser& self, py::handle parser) { self.add_parser(held_with_python<BaseParser>(parser)); },
        py::arg("parser"));
    // The early return comes before any conversion, so an empty pipeline neither copies the
    // elements nor looks at the options. Otherwise the result is a newly converted object.
    pipeline.def(
        "parse",
        [](const parser::PipelineParser& self, py::object elements, const py::kwargs& kwargs) -> py::object {
            // Without parsers the caller gets back the very list it passed.
            if (self.parsers.empty()) return elements;
            // Python objects are converted before call_released and the result after it, so the
            // callback itself touches only C++ values. Keep Python access out of that lambda.
            Value input = to_value(elements);
            Kwargs options = parser_kwargs(kwargs);
            return to_python(call_released([&] { return self.parse(input, options); }));
        },
        py::arg("elements"));
    // Builds a new list on each read, so pipeline.parsers.append(x) changes only that list;
    // add_parser is the way to extend the pipeline. For a parser that already has a Python
    // instance, py::cast returns that instance and not a second wrapper.
    pipeline.def_property_readonly("parsers", [](const parser::PipelineParser& self) {
        py::list parsers;
        for (const auto& parser : self.parsers) parsers.append(py::cast(parser));
        return parsers;
    });

    // The package gets the same class objects as the leaf modules, so an import from either path
    // yields one identical type.
    py::module_ package = module_at(root, "parser");
    package.attr("BaseParser") = base;
    package.attr("PipelineParser") = pipeline;
    // These names repeat the attributes assigned just above; a class added to the package needs
    // both entries.
    set_all(package, {"BaseParser", "PipelineParser"});
}

// Works in three passes: the classes go into their leaf modules, then the constants are added to
// those modules, and last the package re-exports the classes.
void bind_document(py::module_& root) {
    auto docx = plain_parser<parser::DOCXParser>(root, "parser.document.docx_parser", "DOCXParser",
                                                 "DOCX sources: structures from the paragraph "
                                                 "styles.\n\nparse(loaded_elements, **kwargs) reads no keyword "
                                                 "option.");
    auto google = plain_parser<parser::GoogleDocsJSONParser>(
        root, "parser.document.google_docs_json_parser", "GoogleDocsJSONParser",
        "Google Docs sources: structures from the named style types.\n\nparse(loaded_elements, **kwargs) reads no "
        "keyword option.");
    // The PDF parser has its own binding function instead of plain_parser, since Python subclasses
    // may replace its individual steps. It returns a plain py::object, so no further def calls are
    // chained on it here.
    py::module_ pdf_module_steps = module_at(root, "parser.document.pdf_parser");
    py::object pdf = bind_pdf_parser(pdf_module_steps, "PDF sources: structures from layout data alone. A subclass "
                                                       "that replaces a step changes what parse does.\n\n"
                                                       "parse(loaded_elements, **kwargs) reads the keyword option "
                                                       "header_footer_tolerance (points, default 0).");
    auto pptx = plain_parser<parser::PPTXParser>(root, "parser.document.pptx_parser", "PPTXParser",
                                                 "PPTX sources: structures from the slide "
                                                 "placeholders.\n\nparse(loaded_elements, **kwargs) reads no keyword "
                                                 "option.");
    auto txt = plain_parser<parser::TXTParser>(root, "parser.document.txt_parser", "TXTParser",
                                               "Plain-text sources: paragraphs, or Markdown "
                                               "blocks.\n\nparse(loaded_elements, **kwargs) reads no keyword option.");
    auto xlsx = plain_parser<parser::XLSXParser>(root, "parser.document.xlsx_parser", "XLSXParser",
                                                 "XLSX sources: each sheet's table trimmed and rendered "
                                                 "again.\n\nparse(loaded_elements, **kwargs) reads no keyword option.");

    py::module_ pdf_module = module_at(root, "parser.document.pdf_parser");
    // The Python attributes are separate from the C++ constants: assigning another value to one of
    // them from Python does not alter the constant the C++ code reads.
    pdf_module.attr("HEADER_THRESHOLD_POSITION") = parser::pdf_parser::HEADER_THRESHOLD_POSITION;
    pdf_module.attr("FOOTER_THRESHOLD_POSITION") = parser::pdf_parser::FOOTER_THRESHOLD_POSITION;
    pdf_module.attr("FOOTNOTE_POSITION_RATIO") = parser::pdf_parser::FOOTNOTE_POSITION_RATIO;
    py::module_ google_module = module_at(root, "parser.document.google_docs_json_parser");
    py::dict named_styles;
    // Copies the style table into an ordinary dict. Changing an entry from Python affects the dict
    // alone, not the C++ table it was filled from.
    for (const auto& [style, structure] : parser::google_docs_json_parser::NAMED_STYLE_TO_STRUCTURE)
        named_styles[py::str(std::string(style))] = py::str(std::string(structure));
    google_module.attr("_NAMED_STYLE_TO_STRUCTURE") = named_styles;
    // The module_ returned here is a temporary handle, but the attribute is set on the module
    // object behind it and so stays after the statement ends.
    module_at(root, "parser.document.xlsx_parser").attr("DEFAULT_SHEET_NAME_PATTERN") =
        py::str(std::string(parser::xlsx_parser::DEFAULT_SHEET_NAME_PATTERN));

    py::module_ package = module_at(root, "parser.document");
    package.attr("DOCXParser") = docx;
    package.attr("GoogleDocsJSONParser") = google;
    package.attr("PDFParser") = pdf;
    package.attr("PPTXParser") = pptx;
    package.attr("TXTParser") = txt;
    package.attr("XLSXParser") = xlsx;
    set_all(package, {"DOCXParser", "GoogleDocsJSONParser", "PDFParser", "PPTXParser", "TXTParser", "XLSXParser"});
}

void bind_html(py::module_& root) {
    auto flat = plain_parser<parser::HTMLFlatParser>(root, "parser.html.flat.html_flat_parser", "HTMLFlatParser",
                                                     "Flat HTML elements: structures from their tag "
                                                     "paths.\n\nparse(loaded_elements, **kwargs) reads no keyword "
                                                     "option.");
    auto nested = plain_parser<parser::HTMLNestedParser>(
        root, "parser.html.nested.html_nested_parser", "HTMLNestedParser",
        "The nested HTML JSON of one page as flat, numbered element dictionaries.\n\nparse(loaded_elements, "
        "**kwargs) reads no keyword option.");

    py::module_ processor_module = module_at(root, "parser.html.nested.html_json_processor");
    // Registered without BaseParser as its base and left out of the parser.html exports below, so
    // Python code reaches it through its own module path.
    py::class_<parser::HTMLJsonProcessor, std::shared_ptr<parser::HTMLJsonProcessor>> processor(
        processor_module, "HTMLJsonProcessor", "Walks the nested HTML JSON of one page into numbered elements.");
    processor.def(py::init([] { return std::make_shared<parser::HTMLJsonProcessor>(); }));
    // Both the walk and the flattening into dictionaries happen inside the released call; only the
    // finished Value is turned into Python objects. Since self is not const, the object keeps its
    // state after the call, and element_id can be read from it.
    processor.def(
        "process_item",
        [](parser::HTMLJsonProcessor& self, py::handle item) {
            Value tree = to_value(item);
            return to_python(call_released([&] { return model::Element::to_list_dict(self.process_item(tree)); }));
        },
        py::arg("item"), "The page's element dictionaries, or [] after a failure (logged).");
    processor.def_property_readonly("element_id", &parser::HTMLJsonProcessor::element_id);
    // The default is written as a typed empty vector because pybind11 converts it to a Python
    // object when the method is defined, using the converters from pybind11/stl.h. Python callers
    // who omit col_size pass an empty list.
    processor.def_static("print_row", &parser::HTMLJsonProcessor::print_row, py::arg("row"),
                         py::arg("col_size") = std::vector<std::int64_t>{});
    processor.def_static("print_table_separator", &parser::HTMLJsonProcessor::print_table_separator, py::arg("row"));

    py::module_ package = module_at(root, "parser.html");
    package.attr("HTMLFlatParser") = flat;
    package.attr("HTMLNestedParser") = nested;
    set_all(package, {"HTMLFlatParser", "HTMLNestedParser"});
    // The results are dropped and nothing is assigned, so these two intermediate packages receive
    // no class attributes here; the classes are found in the leaf modules and in parser.html.
    module_at(root, "parser.html.flat");
    module_at(root, "parser.html.nested");
}

void bind_image(py::module_& root) {
    namespace mime = parser::image_mime_normalization_parser;
    py::module_ mime_module = module_at(root, "parser.image.image_mime_normalization_parser");
    // The constructor takes arguments, so plain_parser does not fit; the class is declared
    // directly and needs its own def_parse call.
    ParserClass<parser::ImageMIMENormalizationParser> normalization(
        mime_module, "ImageMIMENormalizationParser",
        "Re-encodes Base64 image media outside the accepted types to the target type.\n\nparse(loaded_elements, "
        "**kwargs) reads no keyword option.");
    // None arrives as an empty optional, while an empty Python set arrives as an optional holding
    // an empty set. The two reach the C++ constructor as different values, so do not merge them
    // here.
    normalization.def(py::init([](std::string target_mime_type, std::optional<std::set<std::string>> supported) {
                          return std::make_shared<parser::ImageMIMENormalizationParser>(std::move(target_mime_type),
                                                                                         std::move(supported));
                      }),
                      py::arg("target_mime_type") = "image/png", py::arg("supported_mime_types") = py::none());
    def_parse(normalization);
    // These three properties have no setter; a different target or set of types calls for a new
    // parser object.
    normalization.def_property_readonly("target_mime_type", &parser::ImageMIMENormalizationParser::target_mime_type);
    normalization.def_property_readonly("target_format", &parser::ImageMIMENormalizationParser::target_format);
    normalization.def_property_readonly("supported_mime_types",
                                        &parser::ImageMIMENormalizationParser::supported_mime_types);
    // Going through std::set<std::string> makes the converter produce a Python set, so membership
    // tests work but no order is promised. It is a copy, and editing it leaves the C++ list alone.
    std::set<std::string> targets(mime::SUPPORTED_TARGET_MIME_TYPES.begin(), mime::SUPPORTED_TARGET_MIME_TYPES.end());
    mime_module.attr("SUPPORTED_TARGET_MIME_TYPES") = py::cast(targets);

    py::module_ filter_module = module_at(root, "parser.image.image_plain_small_filter_parser");
    ParserClass<parser::ImagePlainSmallFilterParser> filter(
        filter_module, "ImagePlainSmallFilterParser",
        "Drops image elements whose picture is plain or whose laid-out size is too small.\n\nparse(loaded_elements, "
        "**kwargs) reads no keyword option.");
    // The py::arg entries are matched to the lambda's parameters by position, so both lists must
    // keep the same order. For example, ImagePlainSmallFilterParser(min_height=10) builds a filter
    // with width 4, height 10 and contrast threshold 0.05.
    filter.def(py::init([](std::int64_t min_width, std::int64_t min_height, double contrast_threshold) {
                   return std::make_shared<parser::ImagePlainSmallFilterParser>(min_width, min_height,
                                                                                contrast_threshold);
               }),
               py::arg("min_width") = 4, py::arg("min_height") = 4, py::arg("contrast_threshold") = 0.05);
    def_parse(filter);
    // Exposes the data members themselves as read-only, so Python can inspect the limits but
    // cannot change them after construction.
    filter.def_readonly("min_width", &parser::ImagePlainSmallFilterParser::min_width);
    filter.def_readonly("min_height", &parser::ImagePlainSmallFilterParser::min_height);
    filter.def_readonly("contrast_threshold", &parser::ImagePlainSmallFilterParser::contrast_threshold);

    py::module_ package = module_at(root, "parser.image");
    package.attr("ImageMIMENormalizationParser") = normalization;
    package.attr("ImagePlainSmallFilterParser") = filter;
    set_all(package, {"ImageMIMENormalizationParser", "ImagePlainSmallFilterParser"});
}

void bind_table(py::module_& root) {
    namespace tcp = parser::table_caption_parser;
    // The options belong to parse and not to the constructor, which is why the argument-free
    // plain_parser is enough here.
    auto caption = plain_parser<parser::TableCaptionParser>(
        root, "parser.table.table_caption_parser", "TableCaptionParser",
        "The text element above a table (and, on request, below it) becomes its caption.\n\nparse(loaded_elements, "
        "**kwargs) reads the keyword options upper_element_is_caption, lower_element_is_caption, max_caption_length, "
        "max_caption_elements, remove_caption_from_element, upper_caption_extractor and lower_caption_extractor (the "
        "module's constants of those names hold the keys).");

    py::module_ m = module_at(root, "parser.table.table_caption_parser");
    py::list structures;
    // A list, unlike the set used for the MIME types, keeps the order of the C++ sequence.
    for (auto name : tcp::TABLE_AND_CAPTION_STRUCTURE) structures.append(py::str(std::string(name)));
    m.attr("TABLE_AND_CAPTION_STRUCTURE") = structures;
    // Derives each attribute name from the key itself: the key max_caption_length becomes the
    // attribute MAX_CAPTION_LENGTH, whose value is the string "max_caption_length". A new option
    // needs only its constant in this list, and name and value cannot drift apart.
    for (auto key : {tcp::UPPER_ELEMENT_IS_CAPTION, tcp::LOWER_ELEMENT_IS_CAPTION, tcp::MAX_CAPTION_LENGTH,
                     tcp::MAX_CAPTION_ELEMENTS, tcp::REMOVE_CAPTION_FROM_ELEMENT, tcp::UPPER_CAPTION_EXTRACTOR,
                     tcp::LOWER_CAPTION_EXTRACTOR}) {
        std::string name(key);
        // The cast to unsigned char is needed because std::toupper has undefined behaviour for
        // negative values other than EOF, which a plain char may hold.
        for (auto& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        m.attr(name.c_str()) = py::str(std::string(key));
    }
    // Both factories are bound through one template that takes the C++ function as its parameter,
    // so their Python signatures stay alike. Each picks the sentence nearest the table: from
    // "Intro. Table 1." above it, the upper one takes "Table 1.", whereas the lower one takes the
    // first sentence of the text below.
    m.def("curry_upper_caption_extractor", &caption_extractor_function<tcp::curry_upper_caption_extractor>,
          py::arg("remove_caption_from_element"),
          "The default upper extractor: the last sentence of a text is its caption.");
    m.def("curry_lower_caption_extractor", &caption_extractor_function<tcp::curry_lower_caption_extractor>,
          py::arg("remove_caption_from_element"),
          "The default lower extractor: the first sentence of a text is its caption.");

    py::module_ package = module_at(root, "parser.table");
    package.attr("TableCaptionParser") = caption;
    set_all(package, {"TableCaptionParser"});
}

}  // namespace

// The base must be bound first: pybind11 throws when a class is registered before its base, and
// the document, HTML, image and table functions all register classes derived from BaseParser.
void bind_parser(py::module_& root) {
    bind_base_and_pipeline(root);
    bind_document(root);
    bind_html(root);
    bind_image(root);
    bind_table(root);
}

}  // namespace zt_py
