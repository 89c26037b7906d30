"""The library's exceptions as Python exceptions: the built-in kind each stands for, the
library's own classes at their module paths with their bases and `message`, the text unchanged."""
import codecs
import concurrent.futures
import copy
import errno
import json
import multiprocessing
import pickle

import pytest

import zanth_tessel
from zanth_tessel import _native
from zanth_tessel.downloader.html.exception import ItemScrapeFailedException, ZyteApiKeyNotProvidedException
from zanth_tessel.loader.exception import UnsupportedFileExtensionError, VideoConversionError
from zanth_tessel.loader.html.exception import HtmlLoadException
from zanth_tessel.loader.txt import TXTLoader
from zanth_tessel.utils.file_utils import read_json_file
from zanth_tessel.validator import CharacterCountValidator
from zanth_tessel.validator.model import ValidatorInput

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


def raised(call):
    try:
        call()
    except Exception as error:  # noqa: BLE001 - the error is the value
        return error
    raise AssertionError("nothing raised")


# Every library class, made from Python and raised from C++.
LIBRARY_ERRORS = {
    "unsupported": lambda: UnsupportedFileExtensionError("docx", "PDF Miner Loader"),
    "video": lambda: VideoConversionError("/data/clip.mp4", "no sink"),
    "html": lambda: HtmlLoadException("bad page"),
    "item": lambda: ItemScrapeFailedException(),
    "zyte": lambda: ZyteApiKeyNotProvidedException("no key here"),
    "unsupported from C++": lambda: raised(lambda: testing.raise_unsupported_extension("it's", "Loader")),
    "video from C++": lambda: raised(lambda: testing.raise_video_conversion("a.mp4", "gone")),
    "html from C++": lambda: raised(lambda: testing.raise_error("HtmlLoadException", "from C++")),
    "item from C++": lambda: raised(lambda: testing.raise_error("ItemScrapeFailedException", "scrape")),
}


def same_error(made, original):
    assert type(made) is type(original)
    assert made.args == original.args and str(made) == str(original) and made.message == original.message


@pytest.mark.parametrize("copier", [lambda e: pickle.loads(pickle.dumps(e)), copy.copy, copy.deepcopy],
                         ids=["pickle", "copy", "deepcopy"])
@pytest.mark.parametrize("name", LIBRARY_ERRORS)
def test_library_errors_pickle_and_copy_with_their_constructor(name, copier):
    original = LIBRARY_ERRORS[name]()
    original.note = "kept"
    made = copier(original)
    same_error(made, original)
    assert made.note == "kept"


def raise_in_worker(name):
    raise LIBRARY_ERRORS[name]()


def test_a_library_error_raised_in_a_pool_task_reaches_the_caller():
    # Before, the pool's result thread died unpickling it and get() waited for ever.
    with multiprocessing.get_context("fork").Pool(1) as pool:
        for name in ("unsupported from C++", "video", "html"):
            with pytest.raises(Exception) as caught:
                pool.apply_async(raise_in_worker, (name,)).get(timeout=60)
            same_error(caught.value, LIBRARY_ERRORS[name]())
        assert pool.apply_async(abs, (-3,)).get(timeout=60) == 3


def python_error(call):
    """What Python itself raises for the same input."""
    return raised(call)


def test_a_missing_file_is_python_s_file_not_found_error(tmp_path):
    missing = str(tmp_path / "missing.txt")
    ours, python = raised(lambda: TXTLoader().load(missing)), python_error(lambda: open(missing))
    assert type(ours) is FileNotFoundError
    assert (ours.errno, ours.strerror, ours.filename, ours.args) == (errno.ENOENT, python.strerror, missing,
                                                                      python.args)
    assert str(ours) == str(python)
    unpickled = pickle.loads(pickle.dumps(ours))
    assert (unpickled.errno, unpickled.filename, str(unpickled)) == (errno.ENOENT, missing, str(python))


@pytest.mark.parametrize("text", [
    '{\n  "a": 1,\n  "b" 2}',
    '["été", "ça"\n  , oops]',
    "",
    '{"a": 1} extra',
])
def test_json_decode_error_carries_python_s_fields(tmp_path, text):
    path = tmp_path / "bad.json"
    path.write_text(text, encoding="utf-8")
    ours, python = raised(lambda: read_json_file(str(path))), python_error(lambda: json.loads(text))
    assert type(ours) is json.JSONDecodeError
    fields = lambda e: (e.msg, e.doc, e.pos, e.lineno, e.colno, str(e))  # noqa: E731
    assert fields(ours) == fields(python)
    assert fields(pickle.loads(pickle.dumps(ours))) == fields(python)


def decode_fields(error):
    return (type(error), error.encoding, error.object, error.start, error.end, error.reason, str(error))


@pytest.mark.parametrize("data", [b"caf\xe9 au lait", b"ok \xe2\x82", b"\xe4\xb8x", b"na\xefve text"])
def test_a_file_that_is_not_utf8_is_python_s_unicode_decode_error(tmp_path, data):
    path = tmp_path / "latin.txt"
    path.write_bytes(data)
    ours, python = raised(lambda: TXTLoader().load(str(path))), python_error(lambda: data.decode("utf-8"))
    assert decode_fields(ours) == decode_fields(python)
    assert decode_fields(pickle.loads(pickle.dumps(ours))) == decode_fields(python)


@pytest.mark.parametrize("data", [
    b"a" * 131071 + b"\xe2\x82" + b"\xff",   # a sequence begun in one block, broken in the next
    b"a" * 200000 + b"\xff",                # in the second block
    b"abc\xe2\x82",                        # cut at the end
], ids=["across blocks", "second block", "cut"])
def test_the_character_count_fails_as_python_s_incremental_decoder(tmp_path, data):
    path = tmp_path / "big.txt"
    path.write_bytes(data)

    def python_count():
        decoder = codecs.getincrementaldecoder("utf-8")()
        for start in range(0, len(data), 131072):
            decoder.decode(data[start:start + 131072])
        decoder.decode(b"", final=True)

    ours = raised(lambda: CharacterCountValidator(max_character_length=10**6).validate(
        ValidatorInput.from_path(str(path))))
    assert decode_fields(ours) == decode_fields(python_error(python_count))
