"""Host objects in the loaders: Python converters of the media loaders (coroutines or plain), the
HTML base loader's string loader, the table merge's combine callable; the video utilities on a
small clip made here; the service loaders' constructors and guards."""
import base64
import os
import subprocess
import types

import pytest

from zanth_tessel.loader import PipelineLoader
from zanth_tessel.loader.audio import AudioLoader
from zanth_tessel.loader.exception import UnsupportedFileExtensionError
from zanth_tessel.loader.html import HTMLBaseLoader
from zanth_tessel.loader.loader_utils import create_base_element_metadata
from zanth_tessel.loader.pdf import (AdobePDFExtractLoader, AzureAIDocumentIntelligenceLoader,
                                     AzureAIDocumentIntelligenceRawLoader, OstraVisionOCRLoader, PDFMinerLoader,
                                     PDFPlumberLoader, PyMuPDFLoader)
from zanth_tessel.loader.video import VideoCaptionLoader, VideoTranscriptLoader
from zanth_tessel.loader.video import video_loader_utils
from zanth_tessel.model import Element, ElementMetadata


def without_datetime(elements):
    return [{**e, "metadata": {k: v for k, v in e["metadata"].items() if k != "loaded_datetime"}} for e in elements]


class Transcriber:
    def __init__(self):
        self.sources = []

    async def convert(self, source):
        self.sources.append(source)
        return [{"text": "hello", "start_time": 0.0, "end_time": 1.5, "lang_id": "en"},
                types.SimpleNamespace(text="again", start_time=1.5, end_time=None, lang_id=None)]


class Unavailable:
    def convert(self, source):
        raise ConnectionError("no service")


def test_audio_loader_tries_python_converters_in_order():
    first, second = Unavailable(), Transcriber()
    loader = AudioLoader(audio_to_text_converters=[first, second])
    assert loader.audio_to_text_converters == [first, second]
    elements = loader.load("talk.mp3", original_source="https://example.org/talk")
    assert [(e["text"], e["metadata"]["start_time"], e["metadata"]["end_time"], e["metadata"]["lang_id"])
            for e in elements] == [("hello", 0.0, 1.5, "en"), ("again", 1.5, None, None)]
    assert {e["metadata"]["source"] for e in elements} == {"https://example.org/talk"}
    assert second.sources == ["talk.mp3"]

    with pytest.raises(ValueError) as raised:
        AudioLoader([Unavailable(), Unavailable()]).load("talk.mp3")
    line = "Audio to Text Converter: Unavailable failed on talk.mp3: no service"
    assert str(raised.value) == ("All Audio to Text Converters failed to process audio file: talk.mp3\nDetails:\n"
                                 + line + "\n" + line)


@pytest.fixture(scope="module")
def clip(tmp_path_factory):
    """Two seconds of a moving ball with a tone, as the media tests make theirs."""
    path = tmp_path_factory.mktemp("media") / "clip.webm"
    pipeline = ("videotestsrc num-buffers=20 pattern=ball ! video/x-raw,width=64,height=48,framerate=10/1 ! "
                f"vp8enc deadline=1 ! webmmux name=m ! filesink location={path} "
                "audiotestsrc num-buffers=20 samplesperbuffer=4410 freq=440 volume=0.5 ! "
                "audio/x-raw,rate=44100,channels=2 ! audioconvert ! vorbisenc ! m.")
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "PYTHONMALLOC")}
    subprocess.run(["gst-launch-1.0", "-q", *pipeline.split()], check=True, env=env, timeout=120,
                   stdout=subprocess.DEVNULL)
    return str(path)


def test_video_utilities(clip, tmp_path):
    assert video_loader_utils.is_supported_video_file(clip)
    note = tmp_path / "note.txt"
    note.write_text("words")
    assert not video_loader_utils.is_supported_video_file(str(note))
    audio = video_loader_utils.convert_video_to_audio_bytes(clip)
    assert isinstance(audio, bytes) and audio[:4] == b"RIFF"
    frames = video_loader_utils.extract_video_frame_at_timestamp(clip, [1, 0.5])
    assert len(frames) == 2 and all(f.startswith(b"\x89PNG") for f in frames)
    assert video_loader_utils.audio_to_bytes([0.0, 0.5, -0.5], 8000)[:4] == b"RIFF"


def test_video_transcript_loader_with_a_python_converter(clip, monkeypatch):
    transcriber = Transcriber()
    elements = VideoTranscriptLoader([transcriber]).load(clip)
    assert [e["text"] for e in elements] == ["hello", "again"]
    assert elements[0]["metadata"]["source_type"] == "video"
    assert base64.b64decode(transcriber.sources[0])[:4] == b"RIFF"
    monkeypatch.delenv("OPENAI_API_KEY", raising=False)
    with pytest.raises(ValueError, match="OPENAI_API_KEY environment variable is required"):
        VideoTranscriptLoader()


def test_video_caption_loader_with_a_python_converter(clip):
    class Captioner:
        async def convert(self, source):
            return types.SimpleNamespace(result="A ball moves.", metadata={"segments": [
                {"start_time": 0.0, "end_time": 1.0, "segment_caption": ["a ball"], "keyframes": [{"time_offset": 0.5}]},
                {"start_time": 1.0, "end_time": 2.0, "segment_caption": ["it bounces"]}]})

    captioner = Captioner()
    loader = VideoCaptionLoader(captioner)
    assert loader.video_to_caption is captioner and loader.segment_level_elements is False
    (whole,) = loader.load(clip)
    assert whole["metadata"]["video_summary"] == "A ball moves."
    segments = loader.load(clip, segment_level_elements=True)
    assert len(segments) == 2
    assert [m["media_type"] for m in segments[0]["metadata"]["media"]] == ["image"]

    failure = RuntimeError("captioning failed")

    class Failing:
        def convert(self, source):
            raise failure

    with pytest.raises(RuntimeError) as raised:
        VideoCaptionLoader(Failing()).load(clip)
    assert raised.value is failure


def test_html_base_loader_calls_the_python_string_loader():
    calls = []

    def load_from_html_string(url, html_content, removed_components, element_metadata):
        calls.append((url, html_content, removed_components, element_metadata))
        return [{"text": "x", "structure": "uncategorized", "metadata": element_metadata}]

    loader = HTMLBaseLoader(load_from_html_string)
    page = "<html><body><p>x</p></body></html>"
    assert loader.load(page, element_metadata={"source": "s"}) == [
        {"text": "x", "structure": "uncategorized", "metadata": {"source": "s"}}]
    assert calls == [("result", page, None, {"source": "s"})]

    failure = KeyError("missing")

    def failing(*args):
        raise failure

    with pytest.raises(KeyError) as raised:
        HTMLBaseLoader(failing).load(page)
    assert raised.value is failure


def test_pdf_loaders_call_python_callables(fixtures_dir):
    path = str(fixtures_dir / "pdf" / "two_columns.pdf")
    plain = PyMuPDFLoader().load(path)
    pages = []

    def reverse(page):
        pages.append(page)
        return list(reversed(page))

    assert without_datetime(PyMuPDFLoader().load(path, sort_elements=reverse)) == without_datetime(plain[::-1])
    assert len(pages) == 1 and all(isinstance(e, Element) for e in pages[0])


    path = str(fixtures_dir / "pdf" / "ruled_tables.pdf")
    pipeline = PipelineLoader()
    pipeline.add_loader(PDFMinerLoader())
    pipeline.add_loader(PDFPlumberLoader())
    plain = pipeline.load(path)
    seen = []

    def combine(table, covered):
        assert isinstance(table, Element) and all(isinstance(e, Element) for e in covered)
        seen.append(len(covered))
        return table

    merged = pipeline.load(path, merge_element_with_duplicates=combine)
    assert [(e["text"], e["structure"]) for e in merged] == [(e["text"], e["structure"]) for e in plain]
    assert seen and sum(seen) > 0

    failure = ArithmeticError("no merge")

    def failing(table, covered):
        raise failure

    with pytest.raises(ArithmeticError) as raised:
        pipeline.load(path, merge_element_with_duplicates=failing)
    assert raised.value is failure


def test_base_element_metadata(tmp_path):
    path = tmp_path / "report.pdf"
    path.write_bytes(b"%PDF")
    metadata = create_base_element_metadata(str(path), "pdf")
    assert isinstance(metadata, ElementMetadata)
    data = metadata.model_dump()
    assert (list(data), data["source"], data["source_type"]) == (
        ["source", "source_type", "loaded_datetime"], "report.pdf", "pdf")
    assert len(data["loaded_datetime"]) == 19
    assert create_base_element_metadata("https://example.org/a.pdf", "pdf").model_dump()["source"] == \
        "https://example.org/a.pdf"


@pytest.mark.parametrize("loader,name", [
    (AdobePDFExtractLoader(client_id="id", client_secret="secret"), "Adobe PDF Extract Loader"),
    (AzureAIDocumentIntelligenceRawLoader(endpoint="https://127.0.0.1:9", key="k"),
     "Azure AI Document Intelligence Raw Loader"),
    (AzureAIDocumentIntelligenceLoader("https://127.0.0.1:9", "k"), "Azure AI Document Intelligence Loader"),
    (OstraVisionOCRLoader(username="u", password="p", api_key="a"), "Ostra Vision OCR Loader"),
])
def test_service_loaders_guard_their_extension_before_any_request(loader, name):
    with pytest.raises(UnsupportedFileExtensionError) as raised:
        loader.load("scan.png")
    assert raised.value.message == f"File extension 'png' is not supported for '{name}'"


def test_azure_loader_maps_a_stored_layout_result(fixtures_dir):
    polygon = [1, 1, 2, 1, 2, 2, 1, 2]  # inches: left, top, right, top, right, bottom, left, bottom
    raw = {"paragraphs": [{"content": "Only", "role": "title",
                           "boundingRegions": [{"pageNumber": 1, "polygon": polygon}]}]}
    (element,) = AzureAIDocumentIntelligenceLoader("http://127.0.0.1:1", "key").load(
        str(fixtures_dir / "pdf" / "figure.pdf"), raw_output=raw)
    metadata = element["metadata"]
    assert (element["text"], metadata["role"], metadata["paragraph_index"], metadata["page_number"],
            metadata["coordinates"]) == ("Only", "title", 0, 1, [72, 144, 144, 72])
    assert metadata["bounding_regions"] == raw["paragraphs"][0]["boundingRegions"]
