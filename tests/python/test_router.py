"""The routers through Python: the package's names, and each router's answer on the fixtures equal
to the `route` program's (the same C++ routers called from C++)."""
import json

import pytest

from stage_fixtures import FIXTURES, json_lines, run_program

import zanth_tessel.wenra_router as wenra_router
from zanth_tessel.model.loader_type import LoaderType
from zanth_tessel.model.parser_type import ParserType
from zanth_tessel.wenra_router import BaseWenraRouter, DownloaderRouter, LoaderRouter, ParserRouter

# Sources the loader router tells by their extension, shape or address. Files it must probe for
# audio start the media framework, whose one-time allocations the Python tests' leak check does
# not know; the C++ router tests cover those probes.
SOURCES = [
    FIXTURES / "office" / "sample.docx",
    FIXTURES / "office" / "sample.pptx",
    FIXTURES / "office" / "sample.xlsx",
    FIXTURES / "pdf" / "table.pdf",
    FIXTURES / "html" / "golden.json",
    FIXTURES / "does-not-exist.txt",
    "https://www.youtube.com/watch?v=dQw4w9WgXcQ",
    "https://drive.google.com/file/d/abc/view",
]


def test_package_names_and_module_paths():
    assert wenra_router.__all__ == ["BaseWenraRouter", "DownloaderRouter", "LoaderRouter", "ParserRouter"]
    for cls, module in [
        (BaseWenraRouter, "base_wenra_router"),
        (DownloaderRouter, "downloader_router"),
        (LoaderRouter, "loader_router"),
        (ParserRouter, "parser_router"),
    ]:
        assert cls.__module__ == f"zanth_tessel.wenra_router.{module}"
        assert issubclass(cls, BaseWenraRouter)


def test_answers_match_the_cpp_routers(tmp_path):
    elements = tmp_path / "elements.json"
    elements.write_text(json.dumps([
        {"text": "a", "structure": "paragraph",
         "metadata": {"source": "a.docx", "source_type": "docx", "loaded_datetime": "2024-01-01 00:00:00"}},
    ]))
    sources = [*SOURCES, elements]
    expected = json_lines(run_program("route", *sources))
    downloader, loader, parser = DownloaderRouter(), LoaderRouter(), ParserRouter()
    for source, line in zip(sources, expected):
        assert downloader.route(str(source)) == {"downloader_type": line["downloader_type"]}, source
        assert loader.route(str(source)) == {"loader_type": line["loader_type"]}, source
    assert parser.route(str(elements)) == {"parser_type": expected[-1]["parser_type"]}
    # The element list itself routes like the file that holds it; further arguments change nothing.
    assert parser.route(json.loads(elements.read_text()), "extra", option=1) == {"parser_type": expected[-1]["parser_type"]}


def test_source_type_table_and_bad_sources():
    table = ParserRouter().source_type_to_parser_type
    assert list(table)[:2] == ["pdf", "docx"] and len(table) == 11
    assert table["pdf"] is ParserType.PDF_PARSER
    assert type(LoaderRouter().route(str(FIXTURES / "office" / "sample.docx"))["loader_type"]) is LoaderType
    with pytest.raises(TypeError):
        DownloaderRouter().route(5)
    with pytest.raises(TypeError):
        ParserRouter().route()
    # Bad input to the parser router is uncategorized, never an error.
    assert ParserRouter().route(str(FIXTURES / "does-not-exist.json")) == {"parser_type": "uncategorized"}


def test_host_router_subclass():
    with pytest.raises(TypeError, match="abstract"):
        BaseWenraRouter()

    class ByPrefix(BaseWenraRouter):
        def route(self, source, *args, **kwargs):
            return {"route": source.split(":", 1)[0], "args": list(args), **kwargs}

    assert ByPrefix().route("s3:bucket", 1, mode="x") == {"route": "s3", "args": [1], "mode": "x"}
