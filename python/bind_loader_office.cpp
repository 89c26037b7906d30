// The Office document loaders: DOCX (two readers and the table loader), PPTX and XLSX.
#include <string>

#include "bind_loader.hpp"
#include "core/core.hpp"
#include "zanth_tessel/loader/docx/docx2python_loader.hpp"
#include "zanth_tessel/loader/docx/python_docx_loader.hpp"
#include "zanth_tessel/loader/docx/python_docx_table_loader.hpp"
#include "zanth_tessel/loader/pptx/python_pptx_loader.hpp"
#include "zanth_tessel/loader/xlsx/openpyxl_loader.hpp"

namespace zt_py::loader {
namespace {

using namespace zanth_tessel::loader;

// Each class is registered on a submodule of its own before the package section at the end names
// it, so the attribute already exists when export_names is given that submodule.
void bind_docx(py::module_& root) {
    py::module_ document = module_at(root, "loader.docx.python_docx_loader");
    loader_class<PythonDOCXLoader>(document, "PythonDOCXLoader",
                                   "A DOCX document's paragraphs and tables, in body order, with headers, footers "
                                   "and pictures.\n\nload(source, loaded_elements=None, **kwargs) reads the keyword "
                                   "option original_source (the elements' source in place of the path, when given "
                                   "and not empty).")
        .def(py::init<>());

    py::module_ tables = module_at(root, "loader.docx.python_docx_table_loader");
    loader_class<PythonDOCXTableLoader>(tables, "PythonDOCXTableLoader",
                                        "A DOCX document's tables, replacing the earlier elements that stand for "
                                        "them.\n\nload(source, loaded_elements=None, **kwargs) reads the keyword "
                                        "option original_source (the elements' source in place of the path, when "
                                        "given and not empty).")
        .def(py::init<>());

    py::module_ docx2python = module_at(root, "loader.docx.docx2python_loader");
    // The class object is kept in a variable because, unlike the two loaders above, this one gets
    // a constructor argument and a property in separate statements.
    auto cls = loader_class<DOCX2PythonLoader>(docx2python, "DOCX2PythonLoader",
                                               "A DOCX document's text, tables, pictures, headers, footers, footnotes "
                                               "and endnotes.\n\nload(source, loaded_elements=None, **kwargs) reads "
                                               "the keyword option original_source (the elements' source in place of "
                                               "the path, when given and not empty).");
    // The default is stated here for Python callers: DOCX2PythonLoader() is the same call as
    // DOCX2PythonLoader(True). A default changed in the C++ constructor has no effect on it.
    cls.def(py::init<bool>(), py::arg("duplicate_merged_cells") = true);
    // There is no setter, so assigning the attribute from Python raises AttributeError and the
    // flag keeps the value given at construction.
    cls.def_property_readonly("duplicate_merged_cells", &DOCX2PythonLoader::duplicate_merged_cells);

    py::module_ package = module_at(root, "loader.docx");
    // The strings have to match the names given to loader_class above, letter for letter.
    export_names(package, document, {"PythonDOCXLoader"});
    export_names(package, tables, {"PythonDOCXTableLoader"});
    export_names(package, docx2python, {"DOCX2PythonLoader"});
    // This list repeats the three names exported just above; a loader added to the package goes
    // into both places.
    set_all(package, {"PythonDOCXLoader", "PythonDOCXTableLoader", "DOCX2PythonLoader"});
}

void bind_pptx(py::module_& root) {
    py::module_ module = module_at(root, "loader.pptx.python_pptx_loader");
    auto cls = loader_class<PythonPPTXLoader>(module, "PythonPPTXLoader",
                                              "A PPTX presentation slide by slide: titles, text, pictures, tables "
                                              "and charts.\n\nload(source, loaded_elements=None, **kwargs) reads the "
                                              "keyword option original_source (the elements' source in place of the "
                                              "path, when given and not empty).");
    // With no argument the flag is False. As with the DOCX flag, it is a constructor setting and
    // not a keyword option of load.
    cls.def(py::init<bool>(), py::arg("include_hidden_slides") = false);
    cls.def_property_readonly("include_hidden_slides", &PythonPPTXLoader::include_hidden_slides);
    // The constant is copied into a Python str on the loader's own module and is not among the
    // names exported to the package. Assigning the module attribute from Python does not change
    // the C++ constant.
    module.attr("UNTITLED_CHART") = std::string(python_pptx_loader::UNTITLED_CHART);
    py::module_ package = module_at(root, "loader.pptx");
    export_names(package, module, {"PythonPPTXLoader"});
    set_all(package, {"PythonPPTXLoader"});
}

void bind_xlsx(py::module_& root) {
    py::module_ module = module_at(root, "loader.xlsx.openpyxl_loader");
    // This loader takes no constructor argument; what varies from call to call goes through the
    // keyword arguments of load.
    loader_class<OpenpyxlLoader>(module, "OpenpyxlLoader", "An XLSX workbook, one table element per sheet.\n\nload(source, loaded_elements=None, **kwargs) reads the keyword option original_source (the elements' source in place of the path, when given and not empty).")
        .def(py::init<>());
    py::module_ package = module_at(root, "loader.xlsx");
    export_names(package, module, {"OpenpyxlLoader"});
    set_all(package, {"OpenpyxlLoader"});
}

}  // namespace

// The three calls fill separate packages (loader.docx, loader.pptx and loader.xlsx) and share no
// state but root, so none relies on another having run before it.
void bind_loader_office(py::module_& root) {
    bind_docx(root);
    bind_pptx(root);
    bind_xlsx(root);
}

}  // namespace zt_py::loader
