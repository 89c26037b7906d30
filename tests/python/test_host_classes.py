"""The library's classes as a Python user derives from and calls them: the pipeline loader is a
loader, a PDFParser subclass that replaces a step changes what parse does, RetryableDownloader
subclasses retry their own attempts, paths may be pathlib.Path, and a wrong keyword is named."""
import pathlib

import pytest

from zanth_tessel.chunker.structured_element import StructuredElementChunker
from zanth_tessel.downloader.retryable_downloader import RetryableDownloader
from zanth_tessel.loader import BaseLoader, PipelineLoader
from zanth_tessel.loader.csv.pandas_loader import PandasLoader
from zanth_tessel.loader.txt.txt_loader import TXTLoader
from zanth_tessel.model import Element
from zanth_tessel.parser.document import PDFParser
from zanth_tessel.registry import LoaderRegistry
from zanth_tessel.utils.file_utils import read_json_file
from zanth_tessel.validator.model.validator_input import ValidatorInput
from zanth_tessel.wenra_router import LoaderRouter


def test_the_pipeline_loader_is_a_loader(tmp_path):
    notes = tmp_path / "notes.txt"
    notes.write_text("One line.\n")
    pipeline = PipelineLoader()
    pipeline.add_loader(TXTLoader())
    assert isinstance(pipeline, BaseLoader)
    assert [e["text"] for e in BaseLoader.load(pipeline, notes)] == ["One line.\n"]


def test_a_replaced_pdf_step_changes_the_parse(fixtures_dir):
    path = str(fixtures_dir / "parser" / "structured.pdf")
    elements = LoaderRegistry().loader_for(path).load(path)
    seen = []

    class NoHeadings(PDFParser):
        def _define_font_style_structure_category(self, elements, paragraph_font_style):
            seen.append(paragraph_font_style)
            return {style: "paragraph" for style in super()._define_font_style_structure_category(
                elements, paragraph_font_style)}

    class Unchanged(PDFParser):
        def _get_font_style_frequency(self, loaded_elements):
            seen.append(len(loaded_elements))
            return super()._get_font_style_frequency(loaded_elements)

    plain = PDFParser().parse(elements)
    assert {"title", "heading 1"} <= {e["structure"] for e in plain}
    assert not {"title", "heading 1"} & {e["structure"] for e in NoHeadings().parse(elements)}
    assert Unchanged().parse(elements) == plain
    assert isinstance(seen[0], tuple) and seen[1] == len(elements)
    frequency = PDFParser()._get_font_style_frequency(
        PDFParser()._set_null_style_elements_as_paragraph([Element(**e) for e in elements]))
    assert frequency and all(isinstance(style, tuple) and count >= 0 for style, count in frequency.items())

    class Failing(PDFParser):
        def _set_null_style_elements_as_paragraph(self, elements):
            raise LookupError("step failed")

    with pytest.raises(LookupError, match="step failed"):
        Failing().parse(elements)


def test_a_retryable_downloader_subclass_retries_what_it_says():
    class Flaky(RetryableDownloader):
        def __init__(self, failures, retry_config=None):
            self.failures = failures
            self.attempts = 0
            super().__init__(retry_config=retry_config)

        def _should_retry(self, exc):
            return isinstance(exc, ConnectionError)

        def fetch(self, source):
            self.attempts += 1
            if self.attempts <= self.failures:
                raise ConnectionError("down")
            return [source]

        def download(self, source, output, **kwargs):
            return self._retry_executor(self.fetch, source)

    quick = {"max_retries": 2, "base_delay": 0.001, "max_delay": 0.001, "jitter": False}
    flaky = Flaky(2, retry_config=quick)
    assert flaky.retry_config["max_retries"] == 2
    assert flaky.download("a", "out") == ["a"] and flaky.attempts == 3
    with pytest.raises(ConnectionError):
        Flaky(3, retry_config=quick).download("a", "out")
    with pytest.raises(TypeError, match="Can't instantiate abstract class RetryableDownloader"):
        RetryableDownloader()


def test_paths_may_be_path_like(tmp_path):
    table = tmp_path / "cities.csv"
    table.write_text("city,people\nOslo,700000\n")
    record = tmp_path / "record.json"
    record.write_text('{"a": 1}')
    assert PandasLoader().load(table) == PandasLoader().load(str(table))
    assert LoaderRouter().route(table)["loader_type"] == "csv_loader"
    assert LoaderRegistry().route(table).loader == "PandasLoader"
    assert read_json_file(record) == {"a": 1}
    assert ValidatorInput.from_path(table).name == "cities.csv"
    with pytest.raises(TypeError):
        PandasLoader().load(pathlib.PurePath(table).as_posix().encode())


@pytest.mark.parametrize("make, keyword", [
    (lambda: StructuredElementChunker(chunk_size=1000), "chunk_size"),
    (lambda: PandasLoader(headers=0), "headers"),
])
def test_a_wrong_constructor_keyword_is_named(make, keyword):
    with pytest.raises(TypeError) as raised:
        make()
    assert str(raised.value).endswith(f"__init__() got an unexpected keyword argument '{keyword}'")
