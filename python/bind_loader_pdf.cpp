// The PDF loaders: the text-layer loaders, the table loaders, the rendering loaders and the
// service loaders, with the coordinate helpers of pdf_loader_utils.
#include <pybind11/stl.h>

#include <string>
#include <utility>
#include <vector>

#include "bind_loader.hpp"
#include "bind_loader_host.hpp"
#include "core/core.hpp"
#include "zanth_tessel/loader/pdf/adobe_pdf_extract_loader.hpp"
#include "zanth_tessel/loader/pdf/azure_ai_document_intelligence_loader.hpp"
#include "zanth_tessel/loader/pdf/azure_ai_document_intelligence_raw_loader.hpp"
#include "zanth_tessel/loader/pdf/ostra_vision_ocr_loader.hpp"
#include "zanth_tessel/loader/pdf/pdf_loader_utils.hpp"
#include "zanth_tessel/loader/pdf/pdf_miner_loader.hpp"
#include "zanth_tessel/loader/pdf/pdf_miner_word_loader.hpp"
#include "zanth_tessel/loader/pdf/pdf_page_loader.hpp"
#include "zanth_tessel/loader/pdf/pdf_plumber_loader.hpp"
#include "zanth_tessel/loader/pdf/pymupdf_loader.hpp"
#include "zanth_tessel/loader/pdf/pymupdf_span_loader.hpp"
#include "zanth_tessel/loader/pdf/tabula_loader.hpp"
#include "zanth_tessel/loader/pdf/text_inject_pdf_plumber_loader.hpp"
#include "zanth_tessel/model/element.hpp"

namespace zt_py::loader {
namespace {

using namespace zanth_tessel::loader;
using zanth_tessel::Value;
using zanth_tessel::model::Element;
namespace utils = zanth_tessel::loader::pdf_loader_utils;

// Serves the loaders without constructor settings: T must be default-constructible, and whatever
// the caller can vary is passed to load as a keyword option. The doc text has to be complete,
// since nothing is appended to it here.
template <class T>
void no_argument_loader(py::module_& root, const char* module_name, const char* name, const char* doc) {
    // The caller gives just the last part of the path: "tabula_loader" becomes
    // "loader.pdf.tabula_loader". The export loop in bind_loader_pdf builds the same path again,
    // so the prefix must stay equal in both places.
    py::module_ module = module_at(root, std::string("loader.pdf.") + module_name);
    loader_class<T>(module, name, doc).def(py::init<>());
}

// The two PyMuPDF loaders read the same keyword options.
template <class T>
void pymupdf_loader(py::module_& root, const char* module_name, const char* name, const char* doc) {
    py::module_ module = module_at(root, std::string("loader.pdf.") + module_name);
    // The shared paragraph about load is joined to the caller's description at run time. The
    // joined string is destroyed when this function returns, so the pointer from text.c_str() must
    // not be kept by anything that outlives the call.
    const std::string text = std::string(doc) +
                             "\n\nload(source, loaded_elements=None, **kwargs) reads the keyword options "
                             "original_source (the elements' source in place of the path, when given and not empty), "
                             "hyperlink_as_markdown (links written as Markdown, default True) and sort_elements "
                             "(called with each page's elements, its result in their place).";
    auto cls = loader_class<T>(module, name, text.c_str());
    // Both T must have a constructor taking the flag first and the resolution second. The factory
    // returns a shared_ptr, which pybind11 accepts when the bound class is held by shared_ptr too.
    // Called without arguments from Python it passes true and 150.
    cls.def(py::init([](bool fallback_to_image, int page_dpi) { return std::make_shared<T>(fallback_to_image, page_dpi); }),
            py::arg("fallback_to_image") = true, py::arg("page_dpi") = 150);
    // The names repeat those of the constructor arguments, so a renamed argument has to be renamed
    // here as well.
    setting_fields(cls, {"fallback_to_image", "page_dpi"});
}

// These five loaders differ in their type, module, name and description, and the template does the
// rest. The three table loaders take their merge settings for each load call, not at construction,
// so one instance can serve calls with different thresholds.
void bind_text_layer_loaders(py::module_& root) {
    no_argument_loader<PDFMinerLoader>(root, "pdf_miner_loader", "PDFMinerLoader",
                                       "One text element per text container of each page, with coordinates and font "
                                       "data.\n\nload(source, loaded_elements=None, **kwargs) reads the keyword "
                                       "option original_source (the elements' source in place of the path, when "
                                       "given and not empty).");
    no_argument_loader<PDFMinerWordLoader>(root, "pdf_miner_word_loader", "PDFMinerWordLoader",
                                           "One text element per word of each page, with coordinates and font "
                                           "data.\n\nload(source, loaded_elements=None, **kwargs) reads the keyword "
                                           "option original_source (the elements' source in place of the path, when "
                                           "given and not empty).");
    no_argument_loader<PDFPlumberLoader>(root, "pdf_plumber_loader", "PDFPlumberLoader",
                                         "The ruled tables of each page, merged into the earlier text elements they "
                                         "cover.\n\nload(source, loaded_elements=None, **kwargs) reads the keyword "
                                         "options original_source (the elements' source in place of the path, when "
                                         "given and not empty) and is_object_inside_box_threshold and "
                                         "merge_element_with_duplicates (passed to the merge with the earlier "
                                         "elements).");
    // The word options in this description belong to this loader alone among the five; the merge
    // options are the ones PDFPlumberLoader and TabulaLoader list too.
    no_argument_loader<TextInjectPDFPlumberLoader>(
        root, "text_inject_pdf_plumber_loader", "TextInjectPDFPlumberLoader",
        "The ruled tables of each page with the words found inside each cell as the cell text.\n\nload(source, "
        "loaded_elements=None, **kwargs) reads the keyword options original_source (the elements' source in place of "
        "the path, when given and not empty), font_size_threshold (the largest font size of a cell's words; by "
        "default twice the paragraph size) and is_object_inside_box_threshold and merge_element_with_duplicates "
        "(passed to the merge with the earlier elements).");
    no_argument_loader<TabulaLoader>(root, "tabula_loader", "TabulaLoader",
                                     "The tables of each page, merged into the earlier text elements they "
                                     "cover.\n\nload(source, loaded_elements=None, **kwargs) reads the keyword "
                                     "options original_source (the elements' source in place of the path, when given "
                                     "and not empty) and is_object_inside_box_threshold and "
                                     "merge_element_with_duplicates (passed to the merge with the earlier elements).");
}

void bind_rendering_loaders(py::module_& root) {
    // The description stops before the keyword options, because pymupdf_loader adds that paragraph
    // itself; writing it here would show it twice in the Python help.
    pymupdf_loader<PyMuPDFLoader>(root, "pymupdf_loader", "PyMuPDFLoader",
                                  "One element per text block, one per embedded picture, and a page picture for a "
                                  "page that gives nothing.");
    pymupdf_loader<PyMuPDFSpanLoader>(root, "pymupdf_span_loader", "PyMuPDFSpanLoader",
                                      "One element per text span, one per embedded picture, and a page picture for a "
                                      "page that gives nothing.");
    // This loader is bound by hand because neither template fits: it has one setting where
    // pymupdf_loader expects two, and no_argument_loader passes none.
    py::module_ page = module_at(root, "loader.pdf.pdf_page_loader");
    auto cls = loader_class<PDFPageLoader>(page, "PDFPageLoader",
                                           "One page element per page (a picture of the page), followed by the "
                                           "earlier elements of that page.\n\nload(source, loaded_elements=None, "
                                           "**kwargs) reads the keyword option original_source (the elements' source "
                                           "in place of the path, when given and not empty).");
    // PDFPageLoader() uses 150, the same default as page_dpi of the two loaders above. The two
    // numbers are written separately, so changing one leaves the other as it was.
    cls.def(py::init<int>(), py::arg("dpi") = 150);
    setting_fields(cls, {"dpi"});
}

// The constructors here take account data, which has no default, so leaving an argument out is a
// TypeError in Python. Of these arguments, endpoint of the layout loader is the one handed to
// setting_fields; the secrets, keys and password are not bound as attributes here.
void bind_service_loaders(py::module_& root) {
    py::module_ adobe = module_at(root, "loader.pdf.adobe_pdf_extract_loader");
    loader_class<AdobePDFExtractLoader>(adobe, "AdobePDFExtractLoader",
                                        "One PDF through the PDF Services extract job; returns the result archive's "
                                        "members by name.\n\nload(source, loaded_elements=None, **kwargs) reads no "
                                        "keyword option.")
        .def(py::init([](std::string client_id, std::string client_secret) {
                 // pybind11 has already made C++ copies of the Python strings for these
                 // parameters, so they can be moved on into the loader without touching the
                 // caller's objects.
                 return std::make_shared<AdobePDFExtractLoader>(std::move(client_id), std::move(client_secret));
             }),
             py::arg("client_id"), py::arg("client_secret"));

    // By its description this loader returns the analysis result as it is, while the loader bound
    // after it turns such a result into elements. A result stored from the one can be given to the
    // other as raw_output.
    py::module_ raw = module_at(root, "loader.pdf.azure_ai_document_intelligence_raw_loader");
    loader_class<AzureAIDocumentIntelligenceRawLoader>(raw, "AzureAIDocumentIntelligenceRawLoader",
                                                       "One PDF through the Document Intelligence analysis; returns "
                                                       "the analyze result.\n\nload(source, loaded_elements=None, "
                                                       "**kwargs) reads the keyword options model_id (default "
                                                       "\"prebuilt-layout\") and features (default none).")
        .def(py::init([](std::string endpoint, std::string key) {
                 return std::make_shared<AzureAIDocumentIntelligenceRawLoader>(std::move(endpoint), std::move(key));
             }),
             py::arg("endpoint"), py::arg("key"));

    py::module_ azure = module_at(root, "loader.pdf.azure_ai_document_intelligence_loader");
    // The class is kept in a variable because a constant and a setting are added to it after the
    // constructor.
    auto cls = loader_class<AzureAIDocumentIntelligenceLoader>(
        azure, "AzureAIDocumentIntelligenceLoader",
        "One PDF through the Document Intelligence layout analysis (or a stored result given as `raw_output`), as "
        "paragraph, table and figure elements.\n\nload(source, loaded_elements=None, **kwargs) reads the keyword "
        "options raw_output (a stored analyze result, in place of the service), original_source (the elements' "
        "source in place of the path, when given and not empty) and is_object_inside_box_threshold and "
        "merge_element_with_duplicates (passed to the merge with the earlier elements).");
    // Neither argument has a default, so Python callers must pass both even when every load call
    // gets a stored result through raw_output.
    cls.def(py::init([](std::string endpoint, std::string key) {
                return std::make_shared<AzureAIDocumentIntelligenceLoader>(std::move(endpoint), std::move(key));
            }),
            py::arg("endpoint"), py::arg("key"));
    // Set on the class, so it can be read from the class as well as from an instance. It is a copy
    // of the C++ constant: assigning it in Python changes what Python reads and not the value
    // compiled into the loader.
    cls.attr("INCH_TO_POINT") = AzureAIDocumentIntelligenceLoader::INCH_TO_POINT;
    // The key argument is deliberately absent from the list beside endpoint; adding it would hand
    // the credential to setting_fields as well.
    setting_fields(cls, {"endpoint"});

    py::module_ ostra = module_at(root, "loader.pdf.ostra_vision_ocr_loader");
    loader_class<OstraVisionOCRLoader>(ostra, "OstraVisionOCRLoader",
                                       "One PDF through the Ostra vision general-document OCR; returns the "
                                       "service's answer.\n\nload(source, loaded_elements=None, **kwargs) reads the "
                                       "keyword option timeout (seconds of the request).")
        .def(py::init([](std::string username, std::string password, std::string api_key) {
                 // Three strings of the same type follow one another, so the compiler cannot
                 // notice a swapped order; it must stay username, password, api_key in the lambda,
                 // the call and the py::arg list.
                 return std::make_shared<OstraVisionOCRLoader>(std::move(username), std::move(password),
                                                               std::move(api_key));
             }),
             py::arg("username"), py::arg("password"), py::arg("api_key"));
}

// These are free functions, not loaders. Their coordinates come in as arbitrary Python objects and
// pass through to_value, so pybind11 itself does not check their shape.
void bind_pdf_loader_utils(py::module_& root) {
    py::module_ module = module_at(root, "loader.pdf.pdf_loader_utils");
    // The order changes between input and output: the box (10.2, 20.7, 110.4, 50.1), given as x0,
    // top, x1, bottom, comes back as [10, 110, 50, 21], which is x0, x1, bottom, top. Code that
    // indexes the result must not reuse the input's positions.
    module.def(
        "bbox_to_coordinates", [](py::handle bbox) { return to_python(utils::bbox_to_coordinates(to_value(bbox))); },
        py::arg("bbox"), "[round(x0), round(x1), round(bottom), round(top)] of a (x0, top, x1, bottom) box.");
    // The arguments are not interchangeable, because the share is that of the first one: an object
    // with half of its area in the box gives 0.5, however large the box is.
    module.def(
        "calculate_object_intersection_over_box_area",
        [](py::handle object_coordinates, py::handle box_coordinates) {
            return utils::calculate_object_intersection_over_box_area(to_value(object_coordinates),
                                                                      to_value(box_coordinates));
        },
        py::arg("object_coordinates"), py::arg("box_coordinates"), "The share of the object that lies inside the box.");
    // The default of 1 asks for the whole object to lie inside. An object with a share of 0.9 is
    // refused at 1 and accepted at a threshold of 0.8.
    module.def(
        "is_object_inside_box",
        [](py::handle object_coordinates, py::handle box_coordinates, double threshold) {
            return utils::is_object_inside_box(to_value(object_coordinates), to_value(box_coordinates), threshold);
        },
        py::arg("object_coordinates"), py::arg("box_coordinates"), py::arg("threshold") = 1,
        "True when at least `threshold` of the object lies inside the box.");
    // The first argument is both input and output. It is declared as py::list, so pybind11 refuses
    // a tuple or None with a TypeError, because items are assigned back into it; the second is
    // just read and may be any handle that element_records takes.
    module.def(
        "merge_loaded_elements_by_coordinates",
        [](py::list loaded_elements, py::handle existing_loaded_elements, const py::kwargs& kwargs) {
            // The Python arguments are turned into C++ records before call_released, so the lambda
            // inside it works on C++ values and touches no Python object.
            std::vector<Element> tables = element_records(loaded_elements);
            std::vector<Element> existing = element_records(existing_loaded_elements);
            zanth_tessel::Kwargs options = loader_kwargs(kwargs);
            // The tables are passed as an lvalue because their merged state is needed afterwards
            // for the write-back, while existing is moved since nothing reads it again. The
            // write-back loop stops at the shorter of the two lengths, so it stays in bounds if
            // the lists differ in size.
            std::vector<Element> merged = call_released([&] {
                return utils::merge_loaded_elements_by_coordinates(tables, std::move(existing), options);
            });
            // The tables' list takes the combined tables, as the caller's list does in place.
            for (std::size_t i = 0; i < tables.size() && i < loaded_elements.size(); ++i)
                loaded_elements[i] = element_object(tables[i]);
            // The combined document is the return value; the list given as
            // existing_loaded_elements is not written to, unlike loaded_elements.
            return element_objects(merged);
        },
        py::arg("loaded_elements"), py::arg("existing_loaded_elements"),
        "Puts the table elements into the existing elements they cover, by page and coordinates.");
}

}  // namespace

// The four bind functions must run before the loop below, which takes the classes from the
// submodules they fill. The order among the four does not matter, as they register different
// modules.
void bind_loader_pdf(py::module_& root) {
    bind_pdf_loader_utils(root);
    bind_text_layer_loaders(root);
    bind_rendering_loaders(root);
    bind_service_loaders(root);
    py::module_ package = module_at(root, "loader.pdf");
    // Pairs of class name and last part of the module path. A new PDF loader needs a row here to
    // appear in the package. The helpers of pdf_loader_utils have no row and stay in their own
    // module.
    const std::vector<std::pair<const char*, const char*>> exported = {
        {"AdobePDFExtractLoader", "adobe_pdf_extract_loader"},
        {"AzureAIDocumentIntelligenceLoader", "azure_ai_document_intelligence_loader"},
        {"AzureAIDocumentIntelligenceRawLoader", "azure_ai_document_intelligence_raw_loader"},
        {"OstraVisionOCRLoader", "ostra_vision_ocr_loader"},
        {"PDFMinerLoader", "pdf_miner_loader"},
        {"PDFPageLoader", "pdf_page_loader"},
        {"PDFMinerWordLoader", "pdf_miner_word_loader"},
        {"PDFPlumberLoader", "pdf_plumber_loader"},
        {"PyMuPDFLoader", "pymupdf_loader"},
        {"PyMuPDFSpanLoader", "pymupdf_span_loader"},
        {"TabulaLoader", "tabula_loader"},
        {"TextInjectPDFPlumberLoader", "text_inject_pdf_plumber_loader"},
    };
    // Collected in the same loop that exports, so the list given to set_all cannot differ from the
    // names exported.
    std::vector<std::string> names;
    for (const auto& [name, module] : exported) {
        // The module is asked for a second time by its path, since the bind functions do not
        // return theirs. This relies on module_at giving back the module that already holds the
        // class.
        export_names(package, module_at(root, std::string("loader.pdf.") + module), {name});
        names.emplace_back(name);
    }
    set_all(package, names);
}

}  // namespace zt_py::loader
