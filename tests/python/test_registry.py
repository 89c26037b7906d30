"""The registries and what routing, page reading and chunking share with examples/ingest: a file is
routed, loaded, parsed and chunked from Python with ingest's loaders, page text, navigation rules
and page keys."""
import shutil

import pytest

from zanth_tessel.chunker.structured_element import StructuredElementChunker
from zanth_tessel.chunker.structured_element.page_keys import enrich_with_page_keys
from zanth_tessel.loader.base_loader import BaseLoader
from zanth_tessel.loader.html.html_file_loader import HTMLFileLoader
from zanth_tessel.loader.html.utils.documentation_navigation import DocumentationNavigation
from zanth_tessel.loader.html.utils.page_text import PageText
from zanth_tessel.loader.html.utils.removed_components import RemovedComponents
from zanth_tessel.model.loader_type import LoaderType
from zanth_tessel.registry import ExtensionLinkLoader, LoaderRegistry, ParserRegistry

LOADERS = LoaderRegistry()
PARSERS = ParserRegistry()


def texts(elements):
    return [element["text"] for element in elements]


def test_route_names_the_default_loader_and_the_reason_for_none(fixtures_dir, tmp_path):
    pdf = fixtures_dir / "parser" / "structured.pdf"
    assert LOADERS.route(pdf).loader == "PDFTextAndTablesPipeline"
    assert LOADERS.route(str(fixtures_dir / "office" / "sample.docx")).loader == "PythonDOCXLoader"
    assert LOADERS.default_loader(LoaderType.HTML_LOADER) == "HTMLFileLoader"
    assert LOADERS.loader_types("PythonPPTXLoader") == [LoaderType.PPTX_LOADER]
    assert "HTMLFileLoader" in LOADERS and "PDFParser" in PARSERS
    (tmp_path / "empty.txt").write_bytes(b"")
    (tmp_path / "report.docx").write_bytes(pdf.read_bytes())
    for name, reason in [("empty.txt", "the file is empty, so there is nothing to load"),
                         ("report.docx", "it is a PDF (application/pdf), not a .docx file; named .pdf it loads")]:
        with pytest.raises(ValueError) as raised:
            LOADERS.loader_for(tmp_path / name)
        assert str(raised.value) == f"no loader for {tmp_path / name}: {reason}"
    with pytest.raises(ValueError, match="did you mean PDFMinerLoader"):
        LOADERS.make_loader("PDFMinerLoder")


def test_a_pdf_without_its_extension_loads_through_a_link(fixtures_dir, tmp_path):
    bare = tmp_path / "report"
    shutil.copy(fixtures_dir / "parser" / "structured.pdf", bare)
    route = LOADERS.route(bare)
    assert (route.loader, route.extension) == ("PDFTextAndTablesPipeline", "pdf")
    loader = LOADERS.loader_for(bare)
    assert isinstance(loader, ExtensionLinkLoader) and isinstance(loader, BaseLoader)
    elements = loader.load(str(bare))
    assert elements and {e["metadata"]["source"] for e in elements} == {"report"}
    parser = PARSERS.parser_for(elements)
    assert type(parser).__name__ == "PDFParser"
    chunks = StructuredElementChunker().chunk(parser.parse(elements), file_id="f", enrich_chunk=enrich_with_page_keys)
    assert chunks[0]["metadata"]["page_number"] == 1
    assert all("page_number" in chunk["metadata"] for chunk in chunks)
    assert PARSERS.parser_for([{"text": "a,b", "structure": "table",
                                "metadata": {"source": "t.csv", "source_type": "csv",
                                             "loaded_datetime": "2024-01-01 00:00:00"}}]) is None


def test_page_text_and_documentation_navigation(tmp_path):
    page = ("<html><head><meta charset='iso-8859-1'><title>Menu</title></head><body>"
            "<div class='sphinxsidebar'><a href='a.html'>Sidebar link</a></div><nav>Nav</nav>"
            "<p>Caf\xe9 cr\xe8me</p></body></html>").encode("latin-1")
    assert PageText.decode(page).count("Café crème") == 1
    assert PageText.declared_charset(page) == "iso-8859-1"
    path = tmp_path / "page.html"
    path.write_bytes(page)
    rules = DocumentationNavigation()
    assert isinstance(rules, RemovedComponents) and "nav" in rules.get_html_tags()
    kept = texts(HTMLFileLoader().load(str(path)))
    assert kept == ["Menu", "[Sidebar link](a.html)", "Nav", "Café crème"]
    assert texts(LOADERS.loader_for(path).load(str(path), removed_components=rules)) == ["Menu", "Café crème"]
