"""The parsers through Python: the packages' names and module paths, each parser on fixture
elements giving the same elements as `ingest --stage parse` (the same C++ parser called from
C++), the pipeline, a Python parser inside it, and the caption extractors."""
import json
import re

import pytest

from stage_fixtures import FIXTURES, run_program, without_load_time

import zanth_tessel.parser as parser_package
import zanth_tessel.parser.document as document
import zanth_tessel.parser.html as html
import zanth_tessel.parser.image as image
import zanth_tessel.parser.table as table
from zanth_tessel.parser import BaseParser, PipelineParser
from zanth_tessel.parser.table.table_caption_parser import (
    TableCaptionParser,
    curry_lower_caption_extractor,
    curry_upper_caption_extractor,
)


def ingest(source, stage, loader, parsers=None):
    args = [source, "--stage", stage, "--loader", loader]
    if parsers:
        args += ["--parser", ",".join(parsers)]
    return json.loads(run_program("ingest", *args))


def test_package_names_and_module_paths():
    assert parser_package.__all__ == ["BaseParser", "PipelineParser"]
    assert document.__all__ == ["DOCXParser", "GoogleDocsJSONParser", "PDFParser", "PPTXParser", "TXTParser",
                                "XLSXParser"]
    assert html.__all__ == ["HTMLFlatParser", "HTMLNestedParser"]
    assert image.__all__ == ["ImageMIMENormalizationParser", "ImagePlainSmallFilterParser"]
    assert table.__all__ == ["TableCaptionParser"]
    assert document.PDFParser.__module__ == "zanth_tessel.parser.document.pdf_parser"
    assert html.HTMLFlatParser.__module__ == "zanth_tessel.parser.html.flat.html_flat_parser"
    assert image.ImagePlainSmallFilterParser.__module__ == "zanth_tessel.parser.image.image_plain_small_filter_parser"
    assert PipelineParser.__module__ == "zanth_tessel.parser.pipeline_parser"


# (fixture, loader, parsers run in order): Python's PipelineParser of those parsers against
# ingest's run of the same chain.
CASES = [
    ("office/sample.docx", "PythonDOCXLoader", ["DOCXParser"]),
    ("office/sample.pptx", "PythonPPTXLoader", ["PPTXParser"]),
    ("office/sample.xlsx", "OpenpyxlLoader", ["XLSXParser"]),
    ("ingest/notes.txt", "TXTLoader", ["TXTParser"]),
    ("ingest/google_doc.json", "GoogleDocsJSONLoader", ["GoogleDocsJSONParser"]),
    ("ingest/page.htm", "HTMLFileLoader", ["HTMLFlatParser"]),
    ("parser/structured.pdf", "PDFMinerLoader", ["PDFParser"]),
    ("pdf/table.pdf", "PDFTextAndTablesPipeline", ["PDFParser", "TableCaptionParser"]),
    ("pdf/figure.pdf", "PyMuPDFLoader", ["ImageMIMENormalizationParser", "ImagePlainSmallFilterParser"]),
]

CLASSES = {
    name: getattr(package, name)
    for package in (document, html, image, table)
    for name in package.__all__
}


@pytest.mark.parametrize("fixture,loader,parsers", CASES, ids=[c[0] for c in CASES])
def test_parsers_match_ingest(fixture, loader, parsers):
    source = FIXTURES / fixture
    loaded = ingest(source, "load", loader)
    pipeline = PipelineParser()
    for name in parsers:
        pipeline.add_parser(CLASSES[name]())
    got = pipeline.parse(loaded)
    assert without_load_time(got) == without_load_time(ingest(source, "parse", loader, parsers))
    if len(parsers) == 1:
        # The parser called alone gives what the pipeline of it gives.
        assert CLASSES[parsers[0]]().parse(loaded) == got
        assert CLASSES[parsers[0]]().parse(loaded_elements=loaded, unknown_option=1) == got


def test_nested_html_parser_matches_ingest():
    # ingest parses the nested loader's tree with the nested parser of its own accord.
    source = FIXTURES / "ingest" / "page.htm"
    tree = ingest(source, "load", "HTMLNestedLoader")
    expected = ingest(source, "parse", "HTMLNestedLoader")
    got = html.HTMLNestedParser().parse(tree)
    assert with_group_ids_numbered(without_load_time(got)) == with_group_ids_numbered(without_load_time(expected))


def with_group_ids_numbered(elements):
    """The elements with each random group id replaced by the order in which it first appears."""
    text = json.dumps(elements)
    ids = {}
    return json.loads(re.sub(r"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}",
                             lambda m: f"group-{ids.setdefault(m.group(0), len(ids))}", text))


def test_pipeline_hands_on_options_and_python_parsers():
    seen = []

    class Recorder(BaseParser):
        def __init__(self, tag):
            super().__init__()
            self.tag = tag

        def parse(self, loaded_elements, **kwargs):
            seen.append((self.tag, len(loaded_elements), kwargs))
            return loaded_elements + [{"text": self.tag, "structure": "paragraph", "metadata": {}}]

    first, second = Recorder("first"), Recorder("second")
    pipeline = PipelineParser()
    assert pipeline.parse([1, 2]) == [1, 2]
    elements = [{"text": "x"}]
    assert pipeline.parse(elements, loaded_elements=[]) is elements
    for p in (first, second, first):
        pipeline.add_parser(p)
    out = pipeline.parse([], header_footer_tolerance=2)
    assert [e["text"] for e in out] == ["first", "second", "first"]
    assert seen == [("first", 0, {"header_footer_tolerance": 2}), ("second", 1, {"header_footer_tolerance": 2}),
                    ("first", 2, {"header_footer_tolerance": 2})]
    assert pipeline.parsers == [first, second, first]
    with pytest.raises(TypeError):
        pipeline.parse([], loaded_elements=[])


def test_error_of_a_python_parser_leaves_as_itself():
    raised = LookupError("no such table")

    class Failing(BaseParser):
        def parse(self, loaded_elements, **kwargs):
            raise raised

    ran = []

    class After(BaseParser):
        def parse(self, loaded_elements, **kwargs):
            ran.append(True)
            return loaded_elements

    pipeline = PipelineParser()
    pipeline.add_parser(document.TXTParser())
    pipeline.add_parser(Failing())
    pipeline.add_parser(After())
    with pytest.raises(LookupError) as caught:
        pipeline.parse([{"text": "a", "structure": "uncategorized",
                         "metadata": {"source": "a.txt", "source_type": "txt", "loaded_datetime": "x"}}])
    assert caught.value is raised
    assert not ran and len(pipeline.parsers) == 3


def test_abstract_base_and_library_errors():
    with pytest.raises(TypeError, match="abstract"):
        BaseParser()

    class Lacking(BaseParser):
        pass

    with pytest.raises(TypeError, match="abstract method parse"):
        Lacking()
    with pytest.raises(KeyError):
        html.HTMLFlatParser().parse([{"text": "x", "structure": "paragraph"}])
    with pytest.raises(ValueError):
        image.ImageMIMENormalizationParser(target_mime_type="image/gif")


def test_caption_extractors_from_python():
    text = "First sentence. Table 1: sales."
    caption, rest = curry_upper_caption_extractor(True)(text)
    assert caption.strip() == "Table 1: sales." and rest + caption == text
    assert curry_lower_caption_extractor(False)("Source: us. More.") == ("Source: us.", "Source: us. More.")

    def meta(text):
        return {"source": "a.pdf", "source_type": "pdf", "loaded_datetime": "x"}

    elements = [
        {"text": "A long caption text that goes on and on", "structure": "paragraph", "metadata": meta(0)},
        {"text": "| a |\n|---|\n| 1 |", "structure": "table", "metadata": meta(1)},
    ]
    calls = []

    def cut(text):
        calls.append(text)
        return "CAPTION", "rest"

    out = TableCaptionParser().parse(elements, max_caption_length=5, upper_caption_extractor=cut)
    assert calls == ["A long caption text that goes on and on"]
    assert out[1]["metadata"]["upper_table_caption"] == "CAPTION"
    raised = ArithmeticError("bad cut")

    def failing(text):
        raise raised

    with pytest.raises(ArithmeticError) as caught:
        TableCaptionParser().parse(elements, max_caption_length=5, upper_caption_extractor=failing)
    assert caught.value is raised
