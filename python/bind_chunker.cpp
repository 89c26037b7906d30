// The chunker packages: zanth_tessel.chunker (the contract), chunker.structured_element,
// chunker.table and the text splitters the chunkers are built with.
#include <pybind11/stl.h>

#include <memory>
#include <string>
#include <vector>

#include "bind_chunker_enricher.hpp"
#include "bind_stage_base.hpp"
#include "bindings.hpp"
#include "core/collected.hpp"
#include "zanth_tessel/chunker/base_chunker.hpp"
#include "zanth_tessel/chunker/recursive_character_text_splitter.hpp"
#include "zanth_tessel/chunker/structured_element/chunk_enricher.hpp"
#include "zanth_tessel/chunker/structured_element/page_keys.hpp"
#include "zanth_tessel/chunker/structured_element/structured_element_chunker.hpp"
#include "zanth_tessel/chunker/table/table_chunker.hpp"
#include "zanth_tessel/chunker/text_splitter.hpp"

namespace zt_py {

using namespace zanth_tessel;
using chunker::BaseChunker;
using chunker::RecursiveCharacterTextSplitter;
using chunker::StructuredElementChunker;
using chunker::TableChunker;
using chunker::TextSplitter;

namespace {

// A host-defined chunker: chunk(elements, **kwargs) runs in Python.
class PyBaseChunker : public HostComponent<BaseChunker> {
public:
    // This is how C++ code holding a BaseChunker, such as a StructuredElementChunker calling its
    // table chunker, reaches a chunker written in Python. The options are unpacked into keyword
    // arguments, so the Python method reads them by name and not from one dict.
    Value chunk(const Value& elements, const Kwargs& kwargs) override {
        return call_override("chunk", [&](py::function method) {
            return method(to_python(elements), **host_kwargs(kwargs));
        });
    }
};

// The chunker as the module makes it: a host's enricher is checked in Python terms, where the
// library checks its own.
class BoundStructuredElementChunker : public StructuredElementChunker {
public:
    using StructuredElementChunker::StructuredElementChunker;
    // The constructor binding makes this subclass, so without the override the library would be
    // given a name that Python users have not seen.
    std::string class_name() const override { return "StructuredElementChunker"; }

protected:
    // target() yields null unless the enricher wraps a HostChunkEnricher, which is what
    // chunker_kwargs stores for a host's callable. A plain library function therefore takes the
    // else branch and the library's own check. The host check inspects a Python signature in the
    // middle of a chunk call that def_chunk started with call_released, hence with_host around it.
    void validate_chunk_enricher(const chunker::ChunkEnricher& actual_enrich_chunk) const override {
        if (const auto* host = actual_enrich_chunk.target<HostChunkEnricher>())
            with_host([&] { check_enricher_shape(host->callable.get()); });
        else
            StructuredElementChunker::validate_chunk_enricher(actual_enrich_chunk);
    }
};

using SplitterPtr = std::shared_ptr<RecursiveCharacterTextSplitter>;

// The shared default splitter, as the Python type that it is.
SplitterPtr shared_default_splitter() {
    // The library hands out a pointer to a const TextSplitter, while the Python class is held by a
    // pointer to a mutable RecursiveCharacterTextSplitter, so both casts are needed. They copy
    // nothing: the result shares ownership of the one default splitter. Dropping const gives
    // Python no way to change it, as the bindings below offer only split_text and read-only
    // properties. A default of another splitter type would come out as null.
    return std::const_pointer_cast<RecursiveCharacterTextSplitter>(
        std::dynamic_pointer_cast<const RecursiveCharacterTextSplitter>(StructuredElementChunker::default_text_splitter()));
}

// Chunker is named by the caller because the lambda needs it as its self type; Class is deduced
// from the pybind11 class object.
template <class Chunker, class Class>
void def_chunk(Class& cls, const char* doc) {
    cls.def(
        "chunk",
        [](Chunker& self, py::handle elements, const py::kwargs& kwargs) {
            // Both conversions read Python objects, so they come before call_released; inside it
            // the library works on C++ values alone, and to_python runs once the call is back. A
            // host's enricher or table chunker that the library calls in between enters Python
            // again by its own route.
            Value input = to_value(elements);
            Kwargs options = chunker_kwargs(kwargs);
            return to_python(call_released([&] { return self.chunk(input, options); }));
        },
        py::arg("elements"), doc);
}

// Builds a new, mutable Python set, so a change made to it from Python does not reach the
// library's constant.
py::set string_set(const auto& names) {
    py::set set;
    for (auto name : names) set.add(py::str(std::string(name)));
    return set;
}

// TextSplitter is registered before RecursiveCharacterTextSplitter because pybind11 needs a base
// class to be known when a derived one is declared. The base gets no constructor, so Python cannot
// create a bare TextSplitter.
void bind_splitters(py::module_& root) {
    py::module_ base_module = module_at(root, "chunker.text_splitter");
    py::class_<TextSplitter, std::shared_ptr<TextSplitter>> base(
        base_module, "TextSplitter", "Cuts a text into pieces that stand verbatim, in order, in the text.");
    base.def(
        "split_text",
        [](const TextSplitter& self, const std::string& text) {
            // The text is already a std::string here, copied out of the Python str, and the pieces
            // become a Python list only after the lambda returns; no Python object is touched
            // during the split.
            return call_released([&] { return self.split_text(text); });
        },
        py::arg("text"));
    set_all(base_module, {"TextSplitter"});

    py::module_ m = module_at(root, "chunker.recursive_character_text_splitter");
    py::class_<RecursiveCharacterTextSplitter, TextSplitter, SplitterPtr> splitter(
        m, "RecursiveCharacterTextSplitter",
        "Splits at the first separator the text holds, again with the later ones where a piece is\n"
        "still too long, and merges the pieces into chunks of at most chunk_size code points, each\n"
        "starting with up to chunk_overlap code points of the chunk before.");
    splitter.def(py::init([](std::optional<std::vector<std::string>> separators, std::int64_t chunk_size,
                             std::int64_t chunk_overlap) {
                     // Only None picks these four separators. An empty list is a given value and
                     // is passed on as it is.
                     if (!separators) separators = std::vector<std::string>{"\n\n", "\n", " ", ""};
                     return std::make_shared<RecursiveCharacterTextSplitter>(std::move(*separators), chunk_size,
                                                                             chunk_overlap);
                 }),
                 py::arg("separators") = py::none(), py::arg("chunk_size") = 4000, py::arg("chunk_overlap") = 200);
    splitter.def_property_readonly("_chunk_size", [](const RecursiveCharacterTextSplitter& s) { return s.chunk_size(); });
    splitter.def_property_readonly("_chunk_overlap",
                                   [](const RecursiveCharacterTextSplitter& s) { return s.chunk_overlap(); });
    splitter.def_property_readonly("_separators", &RecursiveCharacterTextSplitter::separators);
    set_all(m, {"RecursiveCharacterTextSplitter"});
}

// PyBaseChunker is registered as the alias of BaseChunker, so instances of Python subclasses are
// built on it and virtual calls from C++ find their Python method. TableChunker and
// StructuredElementChunker name BaseChunker as their base, so this has to run before they are
// bound.
void bind_base(py::module_& root) {
    py::module_ m = module_at(root, "chunker.base_chunker");
    py::class_<BaseChunker, PyBaseChunker, std::shared_ptr<BaseChunker>> base(
        m, "BaseChunker", "A chunker segments elements into chunks based on contextual information.");
    def_host_init<PyBaseChunker>(base, {"chunk"});
    // The body returns None and does not call the C++ virtual: super().chunk(elements) in a Python
    // subclass ends here, where a virtual call would look up the subclass's override again.
    base.def(
        "chunk", [](py::object, py::handle, const py::kwargs&) -> py::object { return py::none(); }, py::arg("elements"),
        "The chunks of the elements; a subclass provides it.");
    // The package carries the same class object as the module, so isinstance and subclassing agree
    // whichever path the import took.
    py::module_ package = module_at(root, "chunker");
    package.attr("BaseChunker") = base;
    set_all(package, {"BaseChunker"});
}

void bind_table(py::module_& root) {
    namespace tc = chunker::table_chunker;
    py::module_ m = module_at(root, "chunker.table.table_chunker");
    // The format names are turned into Python str once, at import; these module attributes are
    // copied to the package at the end of this function.
    for (auto [name, value] : {std::pair{"MARKDOWN", tc::MARKDOWN}, std::pair{"CSV", tc::CSV},
                               std::pair{"HTML", tc::HTML}, std::pair{"YAML", tc::YAML}})
        m.attr(name) = py::str(std::string(value));

    py::class_<TableChunker, BaseChunker, std::shared_ptr<TableChunker>> table(
        m, "TableChunker",
        "Chunks one table element: its table rendered as Markdown, CSV, HTML or YAML between its\n"
        "captions, cut between rows where longer than chunk_size.");
    // The defaults differ from the plain splitter's: the chunk size is 4000 for both, but the
    // overlap is 0 here and 200 there.
    table.def(py::init([](std::int64_t chunk_size, std::int64_t chunk_overlap, std::string table_format) {
                  return std::make_shared<TableChunker>(chunk_size, chunk_overlap, std::move(table_format));
              }),
              py::arg("chunk_size") = 4000, py::arg("chunk_overlap") = 0,
              py::arg("table_format") = std::string(tc::MARKDOWN));
    def_chunk<TableChunker>(
        table, "The table elements' chunks. Keyword option: is_table_need_index (default True), whether the\n"
               "renderings carry a row index; other keywords are ignored.");
    table.def_property_readonly("chunk_size", &TableChunker::chunk_size);
    table.def_property_readonly("chunk_overlap", &TableChunker::chunk_overlap);
    table.def_property_readonly("table_format", &TableChunker::table_format);
    // Each read builds a new splitter with the same separators, chunk size and overlap. Two reads
    // are thus different objects, and neither is the one the chunker cuts with. The dereferences
    // rely on the table's splitter having both numbers set.
    table.def_property_readonly("table_splitter", [](const TableChunker& self) {
        const auto& s = self.table_splitter();
        return std::make_shared<RecursiveCharacterTextSplitter>(s.separators(), *s.chunk_size(), *s.chunk_overlap());
    });

    py::module_ package = module_at(root, "chunker.table");
    for (const char* name : {"CSV", "HTML", "MARKDOWN", "YAML", "TableChunker"}) package.attr(name) = m.attr(name);
    set_all(package, {"CSV", "HTML", "MARKDOWN", "YAML", "TableChunker"});
}

void bind_enrichers(py::module_& root) {
    namespace ce = chunker::chunk_enricher;
    py::module_ m = module_at(root, "chunker.structured_element.chunk_enricher");
    // The module is a parameter so that the same helper can fill both chunk_enricher and
    // page_keys. The function pointer is captured by value and so outlives this call.
    auto def_enricher = [](py::module_& m, const char* name,
                           model::Element (*function)(model::Element, chunker::ChunkSources), const char* doc) {
        m.def(
            name,
            [function](py::object chunk, const py::list& elements) {
                // The chunk and its elements are converted to C++ records first, with the text in
                // quotes saying which argument an error is about. The enricher then works on these
                // copies; if a conversion or the enricher throws, the Python chunk is still as it
                // was, because the write-back starts only afterwards.
                model::Element record = element_from_python(chunk, "chunk");
                std::vector<model::Element> sources;
                for (py::handle element : elements) sources.push_back(element_from_python(element, "each of elements"));
                record = call_released([&] { return function(std::move(record), sources); });
                // The chunk given is changed and returned, as the library's enrichers do.
                chunk.attr("text") = record.text;
                chunk.attr("structure") = record.structure;
                // Metadata is replaced by a new object, not updated in place: a reference to
                // chunk.metadata that Python code took before the call keeps the old values.
                // Moving out of record is fine as this is its last use.
                chunk.attr("metadata") = py::cast(std::make_shared<model::ElementMetadata>(std::move(record.metadata)));
                return chunk;
            },
            py::arg("chunk"), py::arg("elements"), doc);
    };
    // The Python names given here and for page_keys are looked up again by library_enricher, which
    // compares function objects by identity. Renaming one means changing it there too.
    def_enricher(m, "enrich_chunk", ce::enrich_chunk,
                 "The default enricher: the elements' media, and their page positions (PDF) or transcript\n"
                 "segments (audio, video), carried into the chunk.");
    def_enricher(m, "enrich_pdf_chunk", ce::enrich_pdf_chunk, "The elements' coordinates and page numbers as \"position\".");
    def_enricher(m, "enrich_audio_chunk", ce::enrich_audio_chunk,
                 "Blank-line runs halved and the elements' transcript segments as \"transcripts\".");
    py::module_ page_keys = module_at(root, "chunker.structured_element.page_keys");
    def_enricher(page_keys, "enrich_with_page_keys", chunker::page_keys::enrich_with_page_keys,
                 "enrich_chunk, then the keys a store filters by: \"page_number\" (and \"page_numbers\" when the\n"
                 "elements span several pages) of a PDF chunk, \"slide_number\" (\"slide_numbers\") of a PPTX chunk.");
    set_all(page_keys, {"enrich_with_page_keys"});
}

// The table chunker a chunker holds, when the host gave it.
void table_chunker_host_refs(const StructuredElementChunker& chunker, HostRefs& refs) {
    // The table chunker may be an object of a Python subclass that the constructor keeps through
    // held_with_python; the class definition passes this function to collected, so that reference
    // is reported from here.
    refs.add(chunker.table_chunker());
}

// Default arguments are converted to Python objects while the constructor is being defined, so the
// splitter and table chunker classes must be registered by then.
void bind_structured(py::module_& root) {
    namespace sec = chunker::structured_element_chunker;
    py::module_ m = module_at(root, "chunker.structured_element.structured_element_chunker");
    m.attr("NON_TEXT_STRUCTURE") = string_set(sec::NON_TEXT_STRUCTURE);
    m.attr("BOUNDARY_STRUCTURES") = string_set(sec::BOUNDARY_STRUCTURES);
    // Unlike the class attribute of the same name, which is the one shared splitter, this function
    // makes a splitter on every call.
    m.def(
        "default_text_splitter", [] { return SplitterPtr(sec::default_text_splitter()); },
        "A new splitter with the chunker's defaults: nine separators, chunk size 1800, overlap 360.");

    py::class_<StructuredElementChunker, BaseChunker, std::shared_ptr<StructuredElementChunker>> cls(
        m, "StructuredElementChunker", collected<StructuredElementChunker, &table_chunker_host_refs>(),
        "Turns a document's parsed elements into heading-aware, overlapping chunks.\n\n"
        "chunk(elements, **kwargs) reads the keyword options excluded_structures (structures left out; None: the "
        "default list), enrich_chunk (the chunk enricher) and file_id (the chunks' file id).");
    cls.attr("default_text_splitter") = shared_default_splitter();
    // The library returns the default as a BaseChunker; the cast gives Python a TableChunker, with
    // its chunk_size and table_format, and would give None for another type.
    cls.attr("default_table_chunker") =
        std::dynamic_pointer_cast<TableChunker>(StructuredElementChunker::default_table_chunker());
    // The defaults are evaluated once, at import: chunkers made without these arguments are all
    // handed the same splitter and the same table chunker.
    cls.def(py::init([](SplitterPtr text_splitter, py::handle table_chunker,
                        bool is_parent_structure_info_included, bool enable_smart_bypass,
                        std::int64_t small_document_threshold_chars, std::int64_t medium_document_threshold_chars) {
                StructuredElementChunker::Options options;
                options.text_splitter = std::move(text_splitter);
                // The argument is taken as a bare handle, not as a shared_ptr, because a C++
                // pointer alone does not keep the Python half of a subclass instance alive, and
                // its chunk method would be lost with that half.
                options.table_chunker = held_with_python<BaseChunker>(table_chunker);
                options.is_parent_structure_info_included = is_parent_structure_info_included;
                options.enable_smart_bypass = enable_smart_bypass;
                options.small_document_threshold_chars = small_document_threshold_chars;
                options.medium_document_threshold_chars = medium_document_threshold_chars;
                // The object made is the Bound subclass, so that a host's enricher meets the
                // Python check; it is returned as the registered type, which is the one pybind11
                // holds.
                return std::shared_ptr<StructuredElementChunker>(
                    std::make_shared<BoundStructuredElementChunker>(std::move(options)));
            }),
            py::arg("text_splitter") = shared_default_splitter(),
            py::arg("table_chunker") = py::cast(StructuredElementChunker::default_table_chunker()),
            py::arg("is_parent_structure_info_included") = true, py::arg("enable_smart_bypass") = false,
            py::arg("small_document_threshold_chars") = 5000, py::arg("medium_document_threshold_chars") = 25000);
    def_chunk<StructuredElementChunker>(
        cls, "The elements' chunks. Keyword options (others are ignored): excluded_structures (structures left\n"
             "out; None: header, footer, footnote, image, video, audio, page), enrich_chunk (a callable (chunk,\n"
             "elements) -> chunk; None: chunk_enricher.enrich_chunk), file_id (the chunks' file id; None: derived\n"
             "from the texts).");
    // The cast is only there because the holder type is a pointer to non-const; the splitter is
    // not copied.
    cls.def_property_readonly("text_splitter", [](const StructuredElementChunker& self) {
        return std::const_pointer_cast<TextSplitter>(self.text_splitter());
    });
    cls.def_property_readonly("table_chunker", &StructuredElementChunker::table_chunker);
    cls.def_property_readonly("is_parent_structure_info_included",
                              &StructuredElementChunker::is_parent_structure_info_included);
    cls.def_property_readonly("enable_smart_bypass", &StructuredElementChunker::enable_smart_bypass);
    cls.def_property_readonly("small_document_threshold_chars",
                              &StructuredElementChunker::small_document_threshold_chars);
    cls.def_property_readonly("medium_document_threshold_chars",
                              &StructuredElementChunker::medium_document_threshold_chars);
    // The same check as in a chunk call, but open to direct use without any elements; the chunker
    // itself plays no part in it.
    cls.def(
        "_validate_chunk_enricher", [](const StructuredElementChunker&, py::handle enricher) { check_enricher_shape(enricher); },
        py::arg("actual_enrich_chunk"),
        "ValueError unless the callable declares (chunk: Element, elements: list[Element]) -> Element.");

    py::module_ package = module_at(root, "chunker.structured_element");
    package.attr("StructuredElementChunker") = cls;
    set_all(package, {"StructuredElementChunker"});
}

}  // namespace

// The order matters: pybind11 wants base classes and the types of default arguments registered
// first, so splitters and BaseChunker come before the table chunker, and all three before the
// structured one. The enrichers are looked up only when a chunk call or check needs them.
void bind_chunker(py::module_& root) {
    bind_splitters(root);
    bind_base(root);
    bind_table(root);
    bind_enrichers(root);
    bind_structured(root);
}

}  // namespace zt_py
