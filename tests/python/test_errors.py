"""The library's exceptions as Python exceptions: the built-in kind each stands for, the
library's own classes at their module paths with their bases and `message`, the text unchanged."""
import concurrent.futures
import json

import pytest

import zanth_tessel
from zanth_tessel import _native
from zanth_tessel.downloader.html.exception import ItemScrapeFailedException, ZyteApiKeyNotProvidedException
from zanth_tessel.loader.exception import UnsupportedFileExtensionError, VideoConversionError
from zanth_tessel.loader.html.exception import HtmlLoadException

testing = _native._testing


@pytest.mark.parametrize("kind, python_type", [
    ("Exception", Exception), ("ValueError", ValueError), ("ValidationError", ValueError),
    ("JSONDecodeError", json.JSONDecodeError), ("UnicodeDecodeError", ValueError),
    ("TypeError", TypeError), ("LookupError", LookupError), ("KeyError", KeyError), ("IndexError", IndexError),
    ("AttributeError", AttributeError), ("RuntimeError", RuntimeError),
    ("NotImplementedError", NotImplementedError), ("OSError", OSError),
    ("FileNotFoundError", FileNotFoundError), ("FileExistsError", FileExistsError),
    ("PermissionError", PermissionError), ("IsADirectoryError", IsADirectoryError),
    ("NotADirectoryError", NotADirectoryError), ("TimeoutError", TimeoutError),
    ("ConnectionError", ConnectionError), ("ImportError", ImportError),
    ("CancelledError", concurrent.futures.CancelledError),
    ("HtmlLoadException", HtmlLoadException), ("ItemScrapeFailedException", ItemScrapeFailedException),
    ("ZyteApiKeyNotProvidedException", ZyteApiKeyNotProvidedException),
])
def test_each_kind_raises_its_python_class_with_the_message(kind, python_type):
    with pytest.raises(BaseException) as raised:
        testing.raise_error(kind, "the message: 'quoted' é")
    assert type(raised.value) is python_type
    assert raised.value.args == ("the message: 'quoted' é",)
    if hasattr(python_type, "message"):
        assert raised.value.message == "the message: 'quoted' é"


@pytest.mark.parametrize("python_type, module, fields, message", [
    (UnsupportedFileExtensionError, "zanth_tessel.loader.exception.unsupported_file_extension_error",
     ("docx", "PDF Miner Loader"), "File extension 'docx' is not supported for 'PDF Miner Loader'"),
    (VideoConversionError, "zanth_tessel.loader.exception.video_conversion_error",
     ("/data/clip.mp4", "no sink"), "Video to audio conversion failed for '/data/clip.mp4': no sink"),
    (HtmlLoadException, "zanth_tessel.loader.html.exception.html_load_exception", ("bad page",), "bad page"),
    (ItemScrapeFailedException, "zanth_tessel.downloader.html.exception.item_scrape_failed_exception",
     (), "Item failed to be scraped."),
    (ZyteApiKeyNotProvidedException,
     "zanth_tessel.downloader.html.exception.zyte_api_key_not_provided_exception", (), "Zyte API Key not provided."),
])
def test_library_classes_made_from_python(python_type, module, fields, message):
    assert python_type.__module__ == module
    assert python_type.__bases__ == (Exception,)
    error = python_type(*fields)
    assert error.message == message and str(error) == message and error.args == (message,)


def test_library_classes_raised_from_cpp_carry_the_library_message():
    with pytest.raises(UnsupportedFileExtensionError) as raised:
        testing.raise_unsupported_extension("it's", "Loader")
    assert raised.value.message == str(raised.value) == "File extension \"it's\" is not supported for 'Loader'"
    with pytest.raises(VideoConversionError, match="^Video to audio conversion failed for 'a.mp4': gone$"):
        testing.raise_video_conversion("a.mp4", "gone")


def test_a_kept_cause_becomes_the_python_cause():
    with pytest.raises(HtmlLoadException) as raised:
        testing.raise_html_load_with_cause("Failed to get metadata from response: x", "x")
    assert str(raised.value) == "Failed to get metadata from response: x"
    assert type(raised.value.__cause__) is FileNotFoundError and str(raised.value.__cause__) == "x"


def test_export_lists_of_the_exception_packages():
    assert zanth_tessel.loader.exception.__all__ == ["UnsupportedFileExtensionError", "VideoConversionError"]
    assert zanth_tessel.loader.html.exception.__all__ == ["HtmlLoadException"]
    assert zanth_tessel.downloader.html.exception.__all__ == ["ItemScrapeFailedException",
                                                              "ZyteApiKeyNotProvidedException"]
    import zanth_tessel.loader.exception.video_conversion_error as module
    assert module.VideoConversionError is VideoConversionError


class Boom(Exception):
    pass


def test_python_exception_in_a_callback_comes_out_unchanged():
    error = Boom("from the host")

    def callback(value):
        raise error

    with pytest.raises(Boom) as raised:
        testing.call_back(callback, {"a": 1})
    assert raised.value is error
    # The callback's own frame is kept in the traceback.
    assert any(frame.name == "callback" for frame in __import__("traceback").extract_tb(raised.tb))


def test_callback_result_is_converted():
    assert testing.call_back(lambda value: {"got": value, "n": 2**40}, [1, "x"]) == {"got": [1, "x"], "n": 2**40}


def test_callback_result_that_is_not_a_value_is_type_error():
    with pytest.raises(TypeError, match="set"):
        testing.call_back(lambda value: {1, 2}, None)
