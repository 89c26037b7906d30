"""The loader package through Python: the loaders on the shared fixtures give what the C++ library
gives (the built `ingest` program's load stage), under the module paths and export lists of the
package, with the library's errors."""
import importlib
import json
import os
import pathlib
import subprocess

import pytest

import zanth_tessel
from zanth_tessel.loader import PipelineLoader
from zanth_tessel.loader.exception import UnsupportedFileExtensionError
from zanth_tessel.loader.html import HTMLFlatLoader
from zanth_tessel.loader.html.utils.removed_components import RemovedComponents
from zanth_tessel.loader.loader_utils import trim_table_empty_cells, validate_file_extension
from zanth_tessel.loader.pdf import PDFMinerLoader
from zanth_tessel.loader.pdf.pdf_loader_utils import bbox_to_coordinates, is_object_inside_box
from zanth_tessel.loader.txt import TXTLoader
from zanth_tessel.model import Element, ElementMetadata

BUILD_DIR = pathlib.Path(zanth_tessel.__file__).resolve().parents[2]
INGEST = BUILD_DIR / "examples" / "ingest"

# package -> its export list, in order
EXPORTS = {
    "loader": ["BaseLoader", "PipelineLoader"],
    "loader.txt": ["TXTLoader"],
    "loader.csv": ["PandasLoader"],
    "loader.json": ["JSONElementsLoader", "VetraCrawlJSONLoader"],
    "loader.pdf": ["AdobePDFExtractLoader", "AzureAIDocumentIntelligenceLoader",
                   "AzureAIDocumentIntelligenceRawLoader", "OstraVisionOCRLoader", "PDFMinerLoader",
                   "PDFPageLoader", "PDFMinerWordLoader", "PDFPlumberLoader", "PyMuPDFLoader",
                   "PyMuPDFSpanLoader", "TabulaLoader", "TextInjectPDFPlumberLoader"],
    "loader.docx": ["PythonDOCXLoader", "PythonDOCXTableLoader", "DOCX2PythonLoader"],
    "loader.pptx": ["PythonPPTXLoader"],
    "loader.xlsx": ["OpenpyxlLoader"],
    "loader.html": ["HTMLBaseLoader", "HTMLFlatLoader", "HTMLNestedLoader"],
    "loader.html.flat": ["HTMLFlatLoader"],
    "loader.html.nested": ["HTMLNestedLoader"],
    "loader.html.utils": [],
    "loader.audio": ["AudioLoader"],
    "loader.image": ["ImageLoader"],
    "loader.video": ["VideoTranscriptLoader", "VideoCaptionLoader"],
    "loader.google": ["GoogleDocsJSONLoader"],
}


# class -> its module under zanth_tessel
MODULE_OF = {
    "BaseLoader": "loader.base_loader", "PipelineLoader": "loader.pipeline_loader",
    "TXTLoader": "loader.txt.txt_loader", "PandasLoader": "loader.csv.pandas_loader",
    "JSONElementsLoader": "loader.json.json_elements_loader",
    "VetraCrawlJSONLoader": "loader.json.vetra_crawl_json_loader",
    "AdobePDFExtractLoader": "loader.pdf.adobe_pdf_extract_loader",
    "AzureAIDocumentIntelligenceLoader": "loader.pdf.azure_ai_document_intelligence_loader",
    "AzureAIDocumentIntelligenceRawLoader": "loader.pdf.azure_ai_document_intelligence_raw_loader",
    "OstraVisionOCRLoader": "loader.pdf.ostra_vision_ocr_loader", "PDFMinerLoader": "loader.pdf.pdf_miner_loader",
    "PDFPageLoader": "loader.pdf.pdf_page_loader", "PDFMinerWordLoader": "loader.pdf.pdf_miner_word_loader",
    "PDFPlumberLoader": "loader.pdf.pdf_plumber_loader", "PyMuPDFLoader": "loader.pdf.pymupdf_loader",
    "PyMuPDFSpanLoader": "loader.pdf.pymupdf_span_loader", "TabulaLoader": "loader.pdf.tabula_loader",
    "TextInjectPDFPlumberLoader": "loader.pdf.text_inject_pdf_plumber_loader",
    "PythonDOCXLoader": "loader.docx.python_docx_loader",
    "PythonDOCXTableLoader": "loader.docx.python_docx_table_loader",
    "DOCX2PythonLoader": "loader.docx.docx2python_loader", "PythonPPTXLoader": "loader.pptx.python_pptx_loader",
    "OpenpyxlLoader": "loader.xlsx.openpyxl_loader", "HTMLBaseLoader": "loader.html.html_base_loader",
    "HTMLFlatLoader": "loader.html.flat.html_flat_loader", "HTMLNestedLoader": "loader.html.nested.html_nested_loader",
    "AudioLoader": "loader.audio.audio_loader", "ImageLoader": "loader.image.image_loader",
    "VideoTranscriptLoader": "loader.video.video_transcript_loader",
    "VideoCaptionLoader": "loader.video.video_caption_loader",
    "GoogleDocsJSONLoader": "loader.google.google_docs_json_loader",
}


@pytest.mark.parametrize("package", sorted(EXPORTS))
def test_export_lists_and_module_paths(package):
    module = importlib.import_module("zanth_tessel." + package)
    assert module.__all__ == EXPORTS[package]
    for name in module.__all__:
        cls = getattr(module, name)
        path = "zanth_tessel." + MODULE_OF[name]
        assert cls.__module__ == path
        assert getattr(importlib.import_module(path), name) is cls


def test_helpers_live_in_their_modules():
    for path, names in [("loader.loader_utils", ["create_base_element_metadata", "validate_file_extension",
                                                  "trim_table_empty_cells"]),
                        ("loader.pdf.pdf_loader_utils", ["bbox_to_coordinates", "is_object_inside_box",
                                                         "calculate_object_intersection_over_box_area",
                                                         "merge_loaded_elements_by_coordinates"]),
                        ("loader.html.utils.html_utils", ["is_html_content", "resolve_relative_url"]),
                        ("loader.html.utils.removed_components", ["RemovedComponents"]),
                        ("loader.html.utils.string_utils", ["StringUtils"]),
                        ("loader.html.utils.table_utils", ["TableUtils"])]:
        module = importlib.import_module("zanth_tessel." + path)
        for name in names:
            assert callable(getattr(module, name)), path + "." + name


def test_module_constants():
    from zanth_tessel.loader.csv.pandas_loader import CSV_VARIANTS
    from zanth_tessel.loader.json.json_elements_loader import JSON
    from zanth_tessel.loader.pptx.python_pptx_loader import UNTITLED_CHART
    assert CSV_VARIANTS == ["csv", "tsv", "psv", "ssv"]
    assert JSON == "json"
    assert UNTITLED_CHART == "Untitled Chart"
    assert TXTLoader.DEFAULT_SUPPORTED_PREFIX_MIME_TYPES == [
        "text/", "application/json", "application/typescript", "application/javascript", "application/x-ndjson"]
    assert TXTLoader().supported_prefix_mime_types == TXTLoader.DEFAULT_SUPPORTED_PREFIX_MIME_TYPES
    assert TXTLoader(supported_prefix_mime_types=["text/plain"]).supported_prefix_mime_types == ["text/plain"]
    assert TXTLoader(supported_prefix_mime_types=[]).supported_prefix_mime_types == \
        TXTLoader.DEFAULT_SUPPORTED_PREFIX_MIME_TYPES

    class MarkdownOnly(TXTLoader):
        DEFAULT_SUPPORTED_PREFIX_MIME_TYPES = ["text/markdown"]

    assert MarkdownOnly().supported_prefix_mime_types == ["text/markdown"]


def without_datetime(value):
    """The value with every loaded_datetime left out (the one key that differs between two runs)."""
    if isinstance(value, dict):
        return {k: without_datetime(v) for k, v in value.items() if k != "loaded_datetime"}
    if isinstance(value, list):
        return [without_datetime(v) for v in value]
    return value


def cpp_load(path, loaders):
    """What the C++ library loads from `path` with these loaders, through the ingest program."""
    reply = subprocess.run([str(INGEST), str(path), "--stage", "load", "--loader", ",".join(loaders)],
                           capture_output=True, text=True, timeout=600)
    assert reply.returncode == 0, reply.stderr
    return json.loads(reply.stdout)


def loader_class(name):
    for package in EXPORTS:
        module = importlib.import_module("zanth_tessel." + package)
        if name in module.__all__:
            return getattr(module, name)
    raise LookupError(name)


# (loaders run in this order, fixture under tests/fixtures)
LOADS = [
    (["TXTLoader"], "ingest/notes.txt"),
    (["PandasLoader"], "ingest/cities.csv"),
    (["JSONElementsLoader"], "ingest/elements.json"),
    (["GoogleDocsJSONLoader"], "ingest/google_doc.json"),
    (["PythonDOCXLoader"], "office/sample.docx"),
    (["PythonDOCXLoader", "PythonDOCXTableLoader"], "office/sample.docx"),
    (["PythonPPTXLoader"], "office/sample.pptx"),
    (["OpenpyxlLoader"], "office/sample.xlsx"),
    (["PDFMinerLoader"], "pdf/two_columns.pdf"),
    (["PDFMinerWordLoader"], "pdf/table.pdf"),
    (["PDFMinerLoader", "PDFPlumberLoader"], "pdf/ruled_tables.pdf"),
    (["PDFMinerLoader", "TextInjectPDFPlumberLoader"], "pdf/ruled_tables.pdf"),
    (["PyMuPDFLoader"], "pdf/figure.pdf"),
    (["PyMuPDFSpanLoader", "TabulaLoader"], "pdf/table.pdf"),
    (["PDFMinerLoader", "PDFPageLoader"], "pdf/table.pdf"),
    (["ImageLoader"], "image/three.gif"),
]


@pytest.mark.parametrize("names,fixture", LOADS, ids=["+".join(n) + ":" + f for n, f in LOADS])
def test_loaders_give_what_the_library_gives(fixtures_dir, names, fixture):
    path = str(fixtures_dir / fixture)
    if len(names) == 1:
        result = loader_class(names[0])().load(path)
    else:
        pipeline = PipelineLoader()
        for name in names:
            pipeline.add_loader(loader_class(name)())
        result = pipeline.load(path)
    assert result, "the fixture loads to something"
    assert json.loads(json.dumps(result)) == result  # plain values that json takes
    assert without_datetime(result) == without_datetime(cpp_load(path, names))


def test_html_page_record_gives_what_the_library_gives(fixtures_dir):
    path = fixtures_dir / "ingest" / "page_record.json"
    record = json.loads(path.read_text())
    result = HTMLFlatLoader().load(record["content"], element_metadata=record["element_metadata"])
    assert without_datetime(result) == without_datetime(cpp_load(path, ["HTMLFlatLoader"]))


def test_a_python_removed_components_policy_leaves_out_its_tags():
    page = "<html><head><title>T</title></head><body><nav>menu</nav><p>kept</p><p class='ad x'>ad</p></body></html>"

    class NoNavigation(RemovedComponents):
        def get_html_tags(self):
            return ["script", "style", "nav"]

        def get_partial_class(self):
            return ["ad"]

    texts = lambda elements: [e["text"] for e in elements]
    assert "menu" in texts(HTMLFlatLoader().load(page))
    kept = texts(HTMLFlatLoader().load(page, removed_components=NoNavigation()))
    assert "kept" in kept and "menu" not in kept and "ad" not in kept


PAGE = ("<html><head><title>T</title></head><body><div>Hi <b>there</b></div><nav>menu</nav>"
        "<p>a <a href='/x'>link</a></p>tail</body></html>")


def walked(content_selector, removed=None):
    head = ElementMetadata(source="https://example.org/", source_type="html", loaded_datetime="2024-01-01 00:00:00")
    elements = HTMLFlatLoader.extract_html_element(content_selector, head, removed or RemovedComponents())
    assert all(isinstance(element, Element) for element in elements)
    return [(e.text, e.metadata.model_dump().get("html_tags")) for e in elements]


def test_extract_html_element_walks_the_nodes_it_is_given():
    metadata = {"source": "https://example.org/", "source_type": "html", "loaded_datetime": "2024-01-01 00:00:00"}
    loaded = [(e["text"], e["metadata"].get("html_tags"))
              for e in HTMLFlatLoader().load(PAGE, element_metadata=metadata)]
    assert walked(PAGE) == loaded[1:]
    assert walked("<div>Hi <b>there</b></div>") == [(text, tags[1:]) for text, tags in loaded[1:2]]
    assert walked("just text") == [("just text", None)]

    class NoNavigation(RemovedComponents):
        def get_html_tags(self):
            return ["nav"]

    assert "menu" in [text for text, _ in walked(PAGE)]
    assert "menu" not in [text for text, _ in walked(PAGE, NoNavigation())]
    parsel = pytest.importorskip("parsel")
    selector = parsel.Selector(text=PAGE)
    assert walked(selector.css("body")) == walked(PAGE)
    assert walked(selector.css("p")) == [("a [link](https://example.org/x)", ["p"])]
    with pytest.raises(TypeError):
        walked(42)


def test_unsupported_extension_error_carries_its_message():
    with pytest.raises(UnsupportedFileExtensionError) as raised:
        PDFMinerLoader().load("notes.txt")
    message = "File extension 'txt' is not supported for 'PDF Miner Loader'"
    assert raised.value.message == message
    assert raised.value.args == (message,)
    assert str(raised.value) == message


def test_errors_of_the_library_keep_their_kinds(fixtures_dir, tmp_path):
    with pytest.raises(FileNotFoundError):
        TXTLoader().load(str(tmp_path / "missing.txt"))
    with pytest.raises(ValueError, match="File is not a text file."):
        TXTLoader().load(str(fixtures_dir / "pdf" / "table.pdf"))
    with pytest.raises(ValueError, match="does not appear to be HTML"):
        HTMLFlatLoader().load("plain words")


def test_validate_file_extension_guards_a_python_load():
    from zanth_tessel.loader import BaseLoader

    class OwnPDFLoader(BaseLoader):
        @validate_file_extension("PDF", "Own PDF Loader")
        def load(self, source, loaded_elements=None, **kwargs):
            return [{"text": source, "loaded": loaded_elements, "options": kwargs}]

    loader = OwnPDFLoader()
    assert loader.load("a.Pdf", [1], ttl=3) == [{"text": "a.Pdf", "loaded": [1], "options": {"ttl": 3}}]
    assert loader.load(source="b.pdf") == [{"text": "b.pdf", "loaded": None, "options": {}}]
    with pytest.raises(UnsupportedFileExtensionError) as raised:
        loader.load("a.docx")
    assert raised.value.message == "File extension 'docx' is not supported for 'Own PDF Loader'"
    many = validate_file_extension(["csv", "tsv"], "Table")(lambda self, source: source)
    assert many(None, "x.TSV") == "x.TSV"
    with pytest.raises(UnsupportedFileExtensionError):
        many(None, "x.psv")


def test_module_helpers():
    assert trim_table_empty_cells([["a", " ", ""], ["", " "], ["b"]]) == [["a"], ["b"]]
    assert bbox_to_coordinates([0.5, 1.5, 2.5, 3.5]) == [0, 2, 4, 2]
    assert is_object_inside_box([1, 2, 2, 1], [0, 10, 10, 0])
    assert not is_object_inside_box([1, 20, 2, 1], [0, 10, 10, 0], threshold=0.5)


def test_constructor_keywords_become_fields(fixtures_dir):
    from zanth_tessel.loader.docx import DOCX2PythonLoader
    from zanth_tessel.loader.pdf import AzureAIDocumentIntelligenceLoader, PDFPageLoader, PyMuPDFSpanLoader
    from zanth_tessel.loader.pptx import PythonPPTXLoader
    span = PyMuPDFSpanLoader(fallback_to_image=False, page_dpi=72)
    assert (span.fallback_to_image, span.page_dpi) == (False, 72)
    assert (PyMuPDFSpanLoader().fallback_to_image, PyMuPDFSpanLoader().page_dpi) == (True, 150)
    assert (PDFPageLoader().dpi, PDFPageLoader(dpi=72).dpi) == (150, 72)
    assert PythonPPTXLoader(include_hidden_slides=True).include_hidden_slides is True
    assert AzureAIDocumentIntelligenceLoader(endpoint="https://e.example", key="k").endpoint == "https://e.example"
    docx2python = DOCX2PythonLoader(duplicate_merged_cells=False)
    assert docx2python.duplicate_merged_cells is False
    elements = docx2python.load(str(fixtures_dir / "office" / "sample.docx"))
    assert elements and {"text", "structure", "metadata"} <= set(elements[0])


def test_nested_loader_gives_the_page_tree():
    from zanth_tessel.loader.html import HTMLNestedLoader
    tree = HTMLNestedLoader().load("<html><head><title>T</title></head><body><p>one</p></body></html>",
                                   element_metadata={"source": "https://example.org/", "source_type": "html",
                                                     "loaded_datetime": "2024-01-01 00:00:00"})
    assert isinstance(tree, list) and tree[0]["metadata"]["source"] == "https://example.org/"
