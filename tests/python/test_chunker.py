"""The chunkers through Python: the packages' names, the structured chunker on parsed fixtures
giving the same chunks as `ingest --stage chunk` (the same C++ chunker called from C++), its
options reaching the chunk ids, host enrichers with their shape check, a Python table chunker
inside it, and the table chunker's construction."""
import json
from typing import List

import pytest

from stage_fixtures import FIXTURES, run_program, without_load_time

import zanth_tessel.chunker as chunker_package
import zanth_tessel.chunker.structured_element as structured_package
import zanth_tessel.chunker.table as table_package
from zanth_tessel.chunker import BaseChunker
from zanth_tessel.chunker.recursive_character_text_splitter import RecursiveCharacterTextSplitter
from zanth_tessel.chunker.structured_element import StructuredElementChunker
from zanth_tessel.chunker.structured_element import structured_element_chunker as sec_module
from zanth_tessel.chunker.structured_element.chunk_enricher import enrich_chunk
from zanth_tessel.chunker.table import TableChunker
from zanth_tessel.model.element import Element


def ingest(source, stage, loader, *more):
    return json.loads(run_program("ingest", source, "--stage", stage, "--loader", loader, *more))


def meta(**more):
    return {"source": "a.docx", "source_type": "docx", "loaded_datetime": "2024-01-01 00:00:00", **more}


ELEMENTS = [
    {"text": "Title", "structure": "title", "metadata": meta()},
    {"text": "Body text of the section.", "structure": "paragraph", "metadata": meta()},
    {"text": "A footer", "structure": "footer", "metadata": meta()},
]


def test_package_names_and_constants():
    assert chunker_package.__all__ == ["BaseChunker"]
    assert structured_package.__all__ == ["StructuredElementChunker"]
    assert table_package.__all__ == ["CSV", "HTML", "MARKDOWN", "YAML", "TableChunker"]
    assert [table_package.CSV, table_package.HTML, table_package.MARKDOWN, table_package.YAML] == [
        "csv", "html", "markdown", "yaml"]
    assert StructuredElementChunker.__module__ == "zanth_tessel.chunker.structured_element.structured_element_chunker"
    assert TableChunker.__module__ == "zanth_tessel.chunker.table.table_chunker"
    assert sec_module.NON_TEXT_STRUCTURE == {"table", "audio", "image", "video", "page"}
    assert "heading 6" in sec_module.BOUNDARY_STRUCTURES and len(sec_module.BOUNDARY_STRUCTURES) == 8


def test_defaults_are_shared_and_stored():
    a, b = StructuredElementChunker(), StructuredElementChunker()
    assert a.text_splitter is StructuredElementChunker.default_text_splitter is b.text_splitter
    assert a.table_chunker is StructuredElementChunker.default_table_chunker
    assert (a.text_splitter._chunk_size, a.text_splitter._chunk_overlap) == (1800, 360)
    fresh = sec_module.default_text_splitter()
    assert fresh is not a.text_splitter and fresh._chunk_size == 1800
    assert (a.is_parent_structure_info_included, a.enable_smart_bypass, a.small_document_threshold_chars,
            a.medium_document_threshold_chars) == (True, False, 5000, 25000)
    t = TableChunker()
    assert (t.chunk_size, t.chunk_overlap, t.table_format) == (4000, 0, "markdown")
    # help() shows the keywords with their defaults.
    assert "chunk_size: int = 4000, chunk_overlap: int = 0, table_format: str = 'markdown'" in TableChunker.__init__.__doc__
    assert "small_document_threshold_chars: int = 5000" in StructuredElementChunker.__init__.__doc__
    with pytest.raises(ValueError, match="^Unsupported table format: Markdown$"):
        TableChunker(table_format="Markdown")


CASES = [
    ("office/sample.docx", "PythonDOCXLoader"),
    ("office/sample.xlsx", "OpenpyxlLoader"),
    ("ingest/notes.txt", "TXTLoader"),
    ("ingest/page.htm", "HTMLFileLoader"),
]


@pytest.mark.parametrize("fixture,loader", CASES, ids=[c[0] for c in CASES])
def test_structured_chunker_matches_ingest(fixture, loader):
    source = FIXTURES / fixture
    parsed = ingest(source, "parse", loader)
    expected = ingest(source, "chunk", loader, "--file-id", "the-file")
    got = StructuredElementChunker().chunk(parsed, file_id="the-file")
    assert without_load_time(got) == without_load_time(expected)


def test_table_chunker_gives_the_structured_chunkers_table_pieces():
    parsed = ingest(FIXTURES / "office/sample.xlsx", "parse", "OpenpyxlLoader")
    tables = [e for e in parsed if e["structure"] == "table"]
    assert tables
    pieces = TableChunker().chunk(tables[:1])
    chunks = StructuredElementChunker().chunk(parsed, file_id="f")
    table_texts = [c["text"] for c in chunks if c["metadata"].get("table_id") == pieces[0]["metadata"]["file_id"]]
    assert [p["text"] for p in pieces] == table_texts
    with pytest.raises(ValueError, match="Table Chunker only accepts a single table element as input."):
        TableChunker().chunk(ELEMENTS[:1])


def test_options_reach_the_chunk_ids():
    splitter = RecursiveCharacterTextSplitter(separators=["\n", " "], chunk_size=200, chunk_overlap=20)
    chunker = StructuredElementChunker(text_splitter=splitter, table_chunker=TableChunker(50, 0, "yaml"),
                                       is_parent_structure_info_included=False, enable_smart_bypass=True)
    assert chunker.text_splitter is splitter
    chunks = chunker.chunk(ELEMENTS, file_id="f")
    assert chunks[0]["metadata"]["chunk_id"] == "f-StructuredElementChunker-200-20-50-0-yaml-False-1"
    # The footer is excluded by default; naming no exclusions keeps it.
    assert "A footer" not in " ".join(c["text"] for c in chunks)
    assert "A footer" in " ".join(c["text"] for c in chunker.chunk(ELEMENTS, excluded_structures=[]))


def test_python_table_chunker_inside():
    class OneRowPerChunk(BaseChunker):
        def __init__(self):
            super().__init__()
            self.chunk_size, self.chunk_overlap, self.table_format = 7, 1, "rows"

        def chunk(self, elements, **kwargs):
            rows = elements[0]["metadata"]["raw_table"]
            return [{"text": " | ".join(r), "structure": "table", "metadata": {**elements[0]["metadata"], "file_id": "t"}}
                    for r in rows]

    table = {"text": "", "structure": "table", "metadata": meta(raw_table=[["a", "b"], ["1", "2"]])}
    chunks = StructuredElementChunker(table_chunker=OneRowPerChunk()).chunk([ELEMENTS[1], table], file_id="f")
    assert [c["text"] for c in chunks[1:]] == ["a | b", "1 | 2"]
    assert chunks[0]["metadata"]["chunk_id"] == "f-StructuredElementChunker-1800-360-7-1-rows-True-1"
    assert chunks[1]["metadata"]["table_id"] == "t"


def test_python_enricher():
    def tag(chunk: Element, elements: List[Element]) -> Element:
        chunk = enrich_chunk(chunk, elements)
        chunk.metadata.sources = [e.text for e in elements]
        return chunk

    chunks = StructuredElementChunker().chunk(ELEMENTS, enrich_chunk=tag, file_id="f")
    assert chunks[0]["metadata"]["sources"] == ["Title", "Body text of the section."]

    def renamed(c: Element, sources: list[Element]) -> Element:
        return Element(text="new", structure="uncategorized", metadata=c.metadata)

    assert [c["text"] for c in StructuredElementChunker().chunk(ELEMENTS, enrich_chunk=renamed)] == ["new"]


def untyped(chunk, elements):
    return chunk


def three(chunk: Element, elements: list[Element], extra=1) -> Element:
    return chunk


def strings(chunk: Element, elements: list[str]) -> Element:
    return chunk


def bare_list(chunk: Element, elements: list) -> Element:
    return chunk


def no_return(chunk: Element, elements: list[Element]):
    return chunk


@pytest.mark.parametrize("enricher,message", [
    (None, "enrich_chunk must be a callable function."),
    (5, "enrich_chunk must be a callable function."),
    (three, "enrich_chunk must have 2 parameters (chunk, elements)."),
    (untyped, "The first parameter of enrich_chunk must be Element."),
    (strings, "The second parameter of enrich_chunk must be list[Element]."),
    (bare_list, "The second parameter of enrich_chunk must be list[Element]."),
    (no_return, "The return type of enrich_chunk must be Element."),
])
def test_enricher_of_the_wrong_shape(enricher, message):
    with pytest.raises(ValueError) as caught:
        StructuredElementChunker().chunk(ELEMENTS, enrich_chunk=enricher)
    assert str(caught.value) == message
    with pytest.raises(ValueError, match=message.replace("[", r"\[").replace("(", r"\(").replace(")", r"\)")):
        StructuredElementChunker()._validate_chunk_enricher(enricher)
    # A filter that leaves nothing returns [] before the enricher is looked at.
    assert StructuredElementChunker().chunk(ELEMENTS[2:], enrich_chunk=enricher) == []


def test_enricher_that_raises_and_the_default_passing_the_check():
    raised = OverflowError("enricher failed")

    def failing(chunk: Element, elements: list[Element]) -> Element:
        raise raised

    with pytest.raises(OverflowError) as caught:
        StructuredElementChunker().chunk(ELEMENTS, enrich_chunk=failing)
    assert caught.value is raised
    StructuredElementChunker()._validate_chunk_enricher(enrich_chunk)
    assert StructuredElementChunker().chunk(ELEMENTS, enrich_chunk=enrich_chunk, file_id="f") == \
        StructuredElementChunker().chunk(ELEMENTS, file_id="f")


def test_abstract_base():
    with pytest.raises(TypeError, match="abstract"):
        BaseChunker()
