"""The utils package: file helpers, the HTML vocabulary and the synchronous bridge."""
import asyncio
import json
import os

import pytest

import zanth_tessel.utils as utils
from zanth_tessel.utils.file_utils import (create_folder, create_full_path, read_json_file, save_file, save_to_csv,
                                           save_to_json)
from zanth_tessel.utils.html_constants import (FORMATTING_TAGS, SPACING, ContentDataKeys, ErrorMessage, HTMLTags,
                                               ItemDataKeys, MetaDataKeys, Structure, TableConstants)


def test_exports():
    assert utils.__all__ == ["run_async_in_sync"]
    assert utils.run_async_in_sync.__module__ == "zanth_tessel.utils.async_utils"


@pytest.mark.parametrize("folder, expected", [("out", "out/page.json"), ("out/", "out/page.json"), ("", "page.json")])
def test_create_full_path(folder, expected):
    assert create_full_path(folder, "page", "json") == expected


def test_json_files_round_trip(tmp_path):
    folder = tmp_path / "new" / "folder"
    path = save_to_json([{"text": "é", "n": 1}], str(folder), "page")
    assert path == str(folder / "page.json")
    assert (folder / "page.json").read_text() == '[\n    {\n        "text": "\\u00e9",\n        "n": 1\n    }\n]'
    assert read_json_file(path) == [{"text": "é", "n": 1}]
    with pytest.raises(TypeError):
        save_to_json([{"bad": object()}], str(folder), "page")
    (folder / "broken.json").write_text("{")
    with pytest.raises(json.JSONDecodeError):
        read_json_file(str(folder / "broken.json"))
    with pytest.raises(FileNotFoundError):
        read_json_file(str(folder / "missing.json"))


def test_csv_and_text_files(tmp_path):
    save_to_csv([{"text": "a", "structure": "s"}, {"text": "b", "metadata": {"source": "a.pdf"}}], str(tmp_path), "t")
    assert (tmp_path / "t.csv").read_text() == "text,structure,metadata\na,s,\nb,,{'source': 'a.pdf'}\n"
    save_file("content ☃", str(tmp_path / "f.txt"))
    assert (tmp_path / "f.txt").read_text() == "content ☃"
    with pytest.raises(FileNotFoundError):
        save_file("x", str(tmp_path / "missing" / "f.txt"))
    create_folder(str(tmp_path / "a" / "b"))
    assert os.path.isdir(tmp_path / "a" / "b")


def test_html_vocabulary():
    assert list(FORMATTING_TAGS)[:3] == ["strong", "cite", "var"] and FORMATTING_TAGS["q"] == '"{}"'
    assert SPACING == "    " and MetaDataKeys.HTTP_EQUIV == "http-equiv"
    assert HTMLTags.H[0] is None and HTMLTags.H[6] == "h6"
    assert HTMLTags.MEDIA_TAGS[0] == "img" and HTMLTags.MEDIA_TAGS[-1] == "embed"
    assert ContentDataKeys.TABLE == HTMLTags.TABLE == "table" and ItemDataKeys.ROWSPAN == "rowspan"
    assert ErrorMessage.ERROR_UNKNOWN_SOURCE == "unknown source"
    assert TableConstants.MAX_CHAR_COUNT_PER_COLUMN == "max_char_count_per_column"
    assert HTMLTags.__module__ == "zanth_tessel.utils.html_constants"


@pytest.mark.parametrize("tag, structure", [
    ("h3", "heading 3"), ("H3", None), ("h7", None), ("", None), ("img", "image"), ("svg", "image"),
    ("iframe", None), ("table", "table"), ("title", "title"),
])
def test_get_structure(tag, structure):
    assert Structure.get_structure(tag) == structure


async def answer(value):
    await asyncio.sleep(0)
    if isinstance(value, Exception):
        raise value
    return value


def test_run_async_in_sync_with_and_without_a_running_loop():
    assert utils.run_async_in_sync(answer("data")) == "data"
    error = RuntimeError("inside")

    async def host():
        assert utils.run_async_in_sync(answer("data")) == "data"
        with pytest.raises(RuntimeError) as raised:
            utils.run_async_in_sync(answer(error))
        assert raised.value is error

    asyncio.run(host())
    with pytest.raises(ValueError):
        utils.run_async_in_sync(answer(ValueError("x")))
