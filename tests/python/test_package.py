"""The package as Python's tools see it: python/zanth_tessel/ holds a module file and a stub for
every module the extension makes (as scripts/make-python-package writes them from the extension's
table), importlib finds every module, pkgutil lists them, inspect.signature reads every public
callable, help() names the keyword options, and mypy --strict accepts the README's Python and examples/dask_ingest.py."""
import importlib.util
import inspect
import os
import pathlib
import pkgutil
import pydoc
import re
import subprocess
import sys

import pytest

import zanth_tessel
from zanth_tessel.chunker.structured_element import StructuredElementChunker
from zanth_tessel.indexer.vector import VectorDBIndexer

SOURCE = pathlib.Path(os.environ.get("ZT_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
MODULES = sorted(name for name in sys.modules if name.startswith("zanth_tessel.") and "._native" not in name
                 and not name.startswith("zanth_tessel._native"))


def test_the_package_files_are_the_extensions_table():
    result = subprocess.run([sys.executable, str(SOURCE / "scripts" / "make-python-package"), "--check",
                             str(SOURCE / "python" / "zanth_tessel")], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert (pathlib.Path(zanth_tessel.__file__).parent / "py.typed").exists()


def test_every_module_is_found_and_listed():
    assert len(MODULES) > 150
    walked = {info.name for info in pkgutil.walk_packages(zanth_tessel.__path__, "zanth_tessel.")}
    assert set(MODULES) <= walked
    for name in MODULES:
        spec = importlib.util.find_spec(name)
        assert spec is not None and pathlib.Path(spec.origin).exists(), name
        assert pathlib.Path(spec.origin).with_suffix(".pyi").exists(), name
    assert "loader" in zanth_tessel.__all__
    with pytest.raises(ModuleNotFoundError):
        importlib.import_module("zanth_tessel.loader.no_such_module")


def constructible(cls):
    """Whether the class has a constructor of the library's (classes made only by the library, and
    exceptions, whose signatures Python's own do not give either, have none)."""
    # pybind11 gives a class without a constructor the slot wrapper that raises "No constructor defined!".
    return not issubclass(cls, BaseException) and \
        type(inspect.getattr_static(cls, "__init__")).__name__ != "wrapper_descriptor"


def public_callables():
    for name in MODULES:
        module = sys.modules[name]
        for key in getattr(module, "__all__", [k for k in vars(module) if not k.startswith("_")]):
            value = getattr(module, key)
            if inspect.ismodule(value) or not callable(value) or not (value.__module__ or "").startswith("zanth_tessel"):
                continue
            if not inspect.isclass(value) or constructible(value):
                yield f"{name}.{key}", value
            if inspect.isclass(value) and not issubclass(value, BaseException):
                for member, attribute in vars(value).items():
                    if not member.startswith("_") and callable(attribute) and not inspect.isclass(attribute):
                        yield f"{name}.{key}.{member}", getattr(value, member)


def test_every_public_callable_has_a_signature():
    failed = []
    for name, value in public_callables():
        try:
            inspect.signature(value)
        except (ValueError, TypeError) as e:
            failed.append(f"{name}: {e}")
    assert not failed, "\n".join(failed[:20])
    assert list(inspect.signature(StructuredElementChunker).parameters)[:2] == ["text_splitter", "table_chunker"]


ORIGINAL = ["original_source"]
MERGE = ["is_object_inside_box_threshold", "merge_element_with_duplicates"]
# The keyword options each loader's load and each parser's parse reads, by class; [] for one that
# reads none (its help says so).
STAGE_KEYWORDS = {
    "loader.audio.audio_loader.AudioLoader": ORIGINAL,
    "loader.csv.pandas_loader.PandasLoader": ["sep", "header", "encoding"] + ORIGINAL,
    "loader.docx.docx2python_loader.DOCX2PythonLoader": ORIGINAL,
    "loader.docx.python_docx_loader.PythonDOCXLoader": ORIGINAL,
    "loader.docx.python_docx_table_loader.PythonDOCXTableLoader": ORIGINAL,
    "loader.google.google_docs_json_loader.GoogleDocsJSONLoader": ORIGINAL,
    "loader.html.html_base_loader.HTMLBaseLoader": ["removed_components", "element_metadata"],
    "loader.html.flat.html_flat_loader.HTMLFlatLoader": ["removed_components", "element_metadata"],
    "loader.html.nested.html_nested_loader.HTMLNestedLoader": ["removed_components", "element_metadata"],
    "loader.html.html_file_loader.HTMLFileLoader": ["removed_components"] + ORIGINAL,
    "loader.image.image_loader.ImageLoader": ORIGINAL,
    "loader.json.json_elements_loader.JSONElementsLoader": ["file_id"],
    "loader.json.vetra_crawl_json_loader.VetraCrawlJSONLoader": ["schema"] + ORIGINAL,
    "loader.pdf.adobe_pdf_extract_loader.AdobePDFExtractLoader": [],
    "loader.pdf.azure_ai_document_intelligence_loader.AzureAIDocumentIntelligenceLoader":
        ["raw_output"] + ORIGINAL + MERGE,
    "loader.pdf.azure_ai_document_intelligence_raw_loader.AzureAIDocumentIntelligenceRawLoader":
        ["model_id", "features"],
    "loader.pdf.ostra_vision_ocr_loader.OstraVisionOCRLoader": ["timeout"],
    "loader.pdf.pdf_miner_loader.PDFMinerLoader": ORIGINAL,
    "loader.pdf.pdf_miner_word_loader.PDFMinerWordLoader": ORIGINAL,
    "loader.pdf.pdf_page_loader.PDFPageLoader": ORIGINAL,
    "loader.pdf.pdf_plumber_loader.PDFPlumberLoader": ORIGINAL + MERGE,
    "loader.pdf.pymupdf_loader.PyMuPDFLoader": ORIGINAL + ["hyperlink_as_markdown", "sort_elements"],
    "loader.pdf.pymupdf_span_loader.PyMuPDFSpanLoader": ORIGINAL + ["hyperlink_as_markdown", "sort_elements"],
    "loader.pdf.tabula_loader.TabulaLoader": ORIGINAL + MERGE,
    "loader.pdf.text_inject_pdf_plumber_loader.TextInjectPDFPlumberLoader": ORIGINAL + ["font_size_threshold"] + MERGE,
    "loader.pipeline_loader.PipelineLoader": ["ttl"],
    "loader.pptx.python_pptx_loader.PythonPPTXLoader": ORIGINAL,
    "loader.txt.txt_loader.TXTLoader": ORIGINAL,
    "loader.video.video_caption_loader.VideoCaptionLoader": ["segment_level_elements"],
    "loader.video.video_transcript_loader.VideoTranscriptLoader": ORIGINAL,
    "loader.xlsx.openpyxl_loader.OpenpyxlLoader": ORIGINAL,
    "registry.ExtensionLinkLoader": [],
    "parser.document.docx_parser.DOCXParser": [],
    "parser.document.google_docs_json_parser.GoogleDocsJSONParser": [],
    "parser.document.pdf_parser.PDFParser": ["header_footer_tolerance"],
    "parser.document.pptx_parser.PPTXParser": [],
    "parser.document.txt_parser.TXTParser": [],
    "parser.document.xlsx_parser.XLSXParser": [],
    "parser.html.flat.html_flat_parser.HTMLFlatParser": [],
    "parser.html.nested.html_nested_parser.HTMLNestedParser": [],
    "parser.image.image_mime_normalization_parser.ImageMIMENormalizationParser": [],
    "parser.image.image_plain_small_filter_parser.ImagePlainSmallFilterParser": [],
    "parser.table.table_caption_parser.TableCaptionParser": [
        "upper_element_is_caption", "lower_element_is_caption", "max_caption_length", "max_caption_elements",
        "remove_caption_from_element", "upper_caption_extractor", "lower_caption_extractor"],
}


def stage_classes():
    """Every loader and parser class of the package, by its module path and name."""
    from zanth_tessel.loader.base_loader import BaseLoader
    from zanth_tessel.parser.base_parser import BaseParser
    found = {}
    for name in MODULES:
        for value in vars(sys.modules[name]).values():
            if inspect.isclass(value) and issubclass(value, (BaseLoader, BaseParser)) and \
                    value not in (BaseLoader, BaseParser):
                found[f"{value.__module__.removeprefix('zanth_tessel.')}.{value.__qualname__}"] = value
    return found


def test_every_loader_and_parser_is_in_the_keyword_table():
    assert sorted(stage_classes()) == sorted(STAGE_KEYWORDS)


@pytest.mark.parametrize("name, keywords", sorted(STAGE_KEYWORDS.items()))
def test_help_names_the_keywords(name, keywords):
    component = stage_classes()[name]
    text = pydoc.render_doc(component, renderer=pydoc.plaintext)
    assert [keyword for keyword in keywords if keyword not in text] == []
    if not keywords:
        assert "reads no keyword option" in text or "passes every keyword option" in text


@pytest.mark.parametrize("component, keywords", [
    (StructuredElementChunker, ["excluded_structures", "enrich_chunk", "file_id", "enable_smart_bypass"]),
    (VectorDBIndexer, ["vectorizer_kwargs", "db_engine", "db_config", "show_progress"]),
])
def test_help_names_the_keywords_of_other_stages(component, keywords):
    text = pydoc.render_doc(component, renderer=pydoc.plaintext)
    assert [keyword for keyword in keywords if keyword not in text] == []


def readme_program(folder):
    blocks = re.findall(r"```python\n(.*?)```", (SOURCE / "README.md").read_text(), re.S)
    program = folder / "readme.py"
    program.write_text("".join(blocks[:2]))
    return program


@pytest.mark.parametrize("program", [
    readme_program,
    lambda folder: SOURCE / "examples" / "dask_ingest.py",
], ids=["readme", "dask_ingest"])
def test_mypy_strict_accepts_the_python_programs(program, tmp_path):
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "PYTHONMALLOC")}
    result = subprocess.run(["/usr/bin/mypy", "--strict", "--no-incremental", "--config-file",
                             str(SOURCE / "pyproject.toml"), "--python-executable", "/usr/bin/python3",
                             str(program(tmp_path))], capture_output=True, text=True, env=env, cwd=tmp_path,
                            timeout=600)
    assert result.returncode == 0, result.stdout + result.stderr
