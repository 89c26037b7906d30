"""The model package: records, enumerations and constants at their module paths."""
import copy
import json
import pickle

import pytest

import zanth_tessel.model as model
from zanth_tessel.model import DownloaderType, Element, ElementMetadata, LoaderType, Media, ParserType
from zanth_tessel.model import element as element_module
from zanth_tessel.model import element_metadata as metadata_module
from zanth_tessel.model.downloader_type import DOWNLOADER_TYPE_KEY
from zanth_tessel.model.loader_type import LOADER_TYPE_KEY
from zanth_tessel.model.media import MediaContentType, MediaType
from zanth_tessel.model.parser_type import PARSER_TYPE_KEY

BASE = {"source": "a.pdf", "source_type": "pdf", "loaded_datetime": "2024-01-31 12:00:00"}


def test_exports_and_module_paths():
    assert model.__all__ == ["DownloaderType", "Element", "ElementMetadata", "LoaderType", "Media", "ParserType"]
    for name, module in [("Element", "element"), ("ElementMetadata", "element_metadata"), ("Media", "media"),
                         ("LoaderType", "loader_type"), ("ParserType", "parser_type"),
                         ("DownloaderType", "downloader_type")]:
        assert getattr(model, name).__module__ == f"zanth_tessel.model.{module}"
    assert (element_module.HEADING[0], element_module.HEADING[element_module.MAX_HEADING_LEVEL]) == ("heading", "heading 6")
    assert len(element_module.HEADING) == 7 and element_module.UNCATEGORIZED_TEXT == "uncategorized"
    assert (metadata_module.GOOGLE_DOCS, metadata_module.VETRA_CRAWL) == ("google_docs", "vetra_crawl")


@pytest.mark.parametrize("enum, count, last, key", [
    (LoaderType, 14, "loader_type", LOADER_TYPE_KEY), (ParserType, 13, "parser_type", PARSER_TYPE_KEY),
    (DownloaderType, 7, "uncategorized", None), (MediaType, 4, "youtube", None), (MediaContentType, 2, "url", None),
])
def test_enumerations_are_str_members_in_order(enum, count, last, key):
    members = list(enum)
    assert len(members) == count and members[-1] == last
    assert all(isinstance(member, str) and str(member) == member.value for member in members)
    if key is not None:
        assert enum(key) is enum.KEY and enum.KEY == key
    assert json.dumps({"k": members[0]}) == json.dumps({"k": members[0].value})


def test_downloader_type_has_no_key_member():
    assert not hasattr(DownloaderType, "KEY") and DOWNLOADER_TYPE_KEY == "downloader_type"
    with pytest.raises(ValueError):
        DownloaderType("downloader_type")
    assert DownloaderType.UNCATEGORIZED == LoaderType.UNCATEGORIZED == ParserType.UNCATEGORIZED


def test_metadata_orders_declared_fields_first_and_keeps_extra_keys():
    metadata = ElementMetadata(loaded_datetime="t", page_number=3, source_type="pdf", source="a.pdf", note=None)
    assert list(metadata.model_dump()) == ["source", "source_type", "loaded_datetime", "page_number", "note"]
    metadata.page_number = 4          # an existing key keeps its place
    metadata.media = [{"m": 1}]       # a new key goes last
    assert list(metadata.model_dump().items())[3:] == [("page_number", 4), ("note", None), ("media", [{"m": 1}])]
    assert metadata.note is None and getattr(metadata, "absent", "default") == "default"
    copied = metadata.model_copy()
    copied.extra = 1
    assert not hasattr(metadata, "extra") and copied.page_number == 4


@pytest.mark.parametrize("fields, failing", [
    ({"source": "a", "source_type": "pdf"}, ["loaded_datetime"]),
    ({"source": 1, "source_type": None, "loaded_datetime": "t"}, ["source", "source_type"]),
])
def test_metadata_validation_names_each_failing_field(fields, failing):
    with pytest.raises(ValueError) as raised:
        ElementMetadata(**fields)
    text = str(raised.value)
    assert "ElementMetadata" in text and all(name in text for name in failing)


def test_elements_share_a_metadata_record_until_converted():
    metadata = ElementMetadata(**BASE)
    first, second = Element(text="a", metadata=metadata), Element(text="b", metadata=metadata)
    first.metadata.page = 1
    assert second.metadata.page == 1 and first.metadata is second.metadata
    again = Element.from_list_dict(Element.to_list_dict([first, second]))
    again[0].metadata.page = 2
    assert again[1].metadata.page == 1


def test_dictionary_forms_round_trip():
    dicts = [{"text": "t", "metadata": dict(BASE, page_number=1), "ignored": True},
             {"text": "u", "structure": "not a known name", "metadata": BASE}]
    elements = Element.from_list_dict(dicts)
    assert elements[0].structure == "uncategorized"
    out = Element.to_list_dict(elements)
    assert out == [{"text": "t", "structure": "uncategorized", "metadata": dict(BASE, page_number=1)},
                   {"text": "u", "structure": "not a known name", "metadata": BASE}]
    assert [list(item) for item in out] == [["text", "structure", "metadata"]] * 2
    out[0]["metadata"]["page_number"] = 9
    assert elements[0].metadata.page_number == 1
    assert Element.from_list_dict([]) == [] and Element.to_list_dict([]) == []


@pytest.mark.parametrize("mapping, error, words", [
    ({"metadata": BASE}, KeyError, ["text"]),
    ({}, KeyError, ["text"]),
    ({"text": "t"}, KeyError, ["metadata"]),
    ({"text": "t", "structure": None, "metadata": BASE}, ValueError, ["Element", "structure"]),
    ({"text": "t", "metadata": "not a mapping"}, TypeError, []),
    ({"text": "t", "metadata": {**BASE, 1: "a"}}, TypeError, ["strings"]),
    ({"metadata": {1: "a"}}, KeyError, ["text"]),
    ({"text": 5, "metadata": {"source": "s"}}, ValueError, ["ElementMetadata", "source_type"]),
])
def test_from_dict_failures(mapping, error, words):
    with pytest.raises(error) as raised:
        Element.from_dict(mapping)
    assert all(word in str(raised.value) for word in words)
    if error is KeyError:
        assert raised.value.args == (words[0],)


def test_element_construction_validates_and_to_list_dict_refuses_mappings():
    with pytest.raises(ValueError, match="text") as raised:
        Element(text=1, structure="s", metadata=BASE)
    assert "metadata" not in str(raised.value)
    with pytest.raises(AttributeError):
        Element.to_list_dict([{"text": "t", "metadata": BASE}])


def test_media_identifier_and_dictionary_form():
    media = Media(media_type="image", media_content="abc", media_content_type=MediaContentType.URL, caption="x")
    assert media.media_id == "image_ba7816bf8f01cfea" and media.media_type is MediaType.IMAGE
    assert list(media.model_dump()) == ["media_type", "media_content", "media_content_type", "caption", "media_id"]
    media.media_content = ""
    assert media.media_id == "image_e3b0c44298fc1c14"
    with pytest.raises(AttributeError):
        media.media_id = "x"
    with pytest.raises(ValueError, match="media_type"):
        Media(media_type="IMAGE", media_content="abc", media_content_type="base64")


def test_records_copy_and_print():
    element = Element(text="t", metadata=ElementMetadata(**BASE))
    assert copy.copy(element.metadata.model_dump()) == BASE
    assert "Element(text='t'" in repr(element) and "source='a.pdf'" in repr(element)
    assert "from_dict(element: object)" in Element.from_dict.__doc__


def test_list_and_dict_values_are_the_records_own():
    # A change made through a value read from the record is the record's, as on a Python record,
    # also when the record's Python object is reached again through its element.
    metadata = ElementMetadata(**BASE, tags=["a"], extra={"k": 1})
    metadata.tags.append("b")
    metadata.extra["k"] = 2
    element = Element(text="t", metadata=metadata)
    del metadata
    element.metadata.tags.append("c")
    assert element.model_dump()["metadata"]["tags"] == ["a", "b", "c"]
    assert element.metadata.extra == {"k": 2}
    assert Element.to_list_dict([element])[0]["metadata"]["tags"] == ["a", "b", "c"]
    element.metadata.media = []
    element.metadata.media.append({"x": 1})
    assert element.metadata.model_dump()["media"] == [{"x": 1}]
    element.metadata.media = "plain"
    assert element.metadata.model_dump()["media"] == "plain"
    del element.metadata.media
    with pytest.raises(AttributeError):
        element.metadata.media


@pytest.mark.parametrize("make_copy, shares_values, shares_record", [
    (lambda m: m.model_copy(), True, False),
    (copy.copy, True, False),
    (lambda m: m.model_copy(deep=True), False, False),
    (copy.deepcopy, False, False),
    (lambda m: pickle.loads(pickle.dumps(m)), False, False),
])
def test_metadata_copies(make_copy, shares_values, shares_record):
    original = ElementMetadata(**BASE, tags=["a"])
    original.tags.append("b")
    duplicate = make_copy(original)
    assert duplicate == original and duplicate is not original
    duplicate.tags.append("c")
    duplicate.added = 1
    assert (original.tags == ["a", "b", "c"]) is shares_values
    assert not hasattr(original, "added")


def test_element_copies_and_pickles():
    element = Element(text="t", structure="title", metadata=ElementMetadata(**BASE, tags=["a"]))
    assert copy.copy(element).metadata is element.metadata
    deep = copy.deepcopy(element)
    deep.metadata.tags.append("b")
    assert element.metadata.tags == ["a"] and deep.text == "t" and deep.structure == "title"
    restored = pickle.loads(pickle.dumps(element))
    assert restored == element and restored.metadata is not element.metadata
