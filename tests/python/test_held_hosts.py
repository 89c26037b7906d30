"""Host objects held by the library's pipelines. They are seen by Python's cycle collector: a
member that keeps its pipeline (or a pipeline that holds itself through another) is freed by
gc.collect() once the host lets go, as the same structure in pure Python is, also while other
threads run calls and collections. A member may call the pipeline that holds it: the nested
call is an ordinary one, and one that never ends is a RecursionError."""
import gc
import threading
import weakref

import pytest

from zanth_tessel.chunker import BaseChunker
from zanth_tessel.chunker.structured_element import StructuredElementChunker
from zanth_tessel.data_generator.image_data_generator import ImageCaptionDataGenerator
from zanth_tessel.loader import BaseLoader, PipelineLoader
from zanth_tessel.loader.audio import AudioLoader
from zanth_tessel.loader.video import VideoCaptionLoader, VideoTranscriptLoader
from zanth_tessel.parser import BaseParser, PipelineParser
from zanth_tessel.validator import PipelineValidator
from zanth_tessel.validator.base_validator import BaseValidator

WAIT = 60  # only to catch a hang


class KeepingLoader(BaseLoader):
    def load(self, source, loaded_elements=None, **kwargs):
        return [{"text": source}]


class PlainLoader:
    """Not a BaseLoader: the pipeline wraps it."""

    def load(self, source, loaded_elements=None, **kwargs):
        return [{"text": source}]


class KeepingCache:
    def retrieve(self, key):
        return None

    def store(self, key, value, ttl=None):
        pass


class KeepingConverter:
    def convert(self, source):
        return []


class KeepingChunker(BaseChunker):
    def chunk(self, elements, **kwargs):
        return elements


class KeepingParser(BaseParser):
    def parse(self, loaded_elements, **kwargs):
        return loaded_elements


class KeepingValidator(BaseValidator):
    def _validate(self, file_validation_input):
        return None


def held(pipeline, add, member):
    getattr(pipeline, add)(member)
    return pipeline, member


def held_cache(cache):
    return PipelineLoader(cache_data_store=cache), cache


def held_by(holder_class, keyword, member, as_list=True):
    return holder_class(**{keyword: [member] if as_list else member}), member


# Each kind of holder with one member of the host's.
HOLDERS = {
    "loader": lambda: held(PipelineLoader(), "add_loader", KeepingLoader()),
    "plain loader": lambda: held(PipelineLoader(), "add_loader", PlainLoader()),
    "cache": lambda: held_cache(KeepingCache()),
    "parser": lambda: held(PipelineParser(), "add_parser", KeepingParser()),
    "validator": lambda: held(PipelineValidator(), "add_validator", KeepingValidator()),
    "audio converter": lambda: held_by(AudioLoader, "audio_to_text_converters", KeepingConverter()),
    "video converter": lambda: held_by(VideoTranscriptLoader, "audio_to_text_converters",
                                              KeepingConverter()),
    "caption converter": lambda: held_by(VideoCaptionLoader, "video_to_caption", KeepingConverter(),
                                                as_list=False),
    "image captioner": lambda: held_by(ImageCaptionDataGenerator, "image_to_caption", KeepingConverter(),
                                              as_list=False),
    "table chunker": lambda: held_by(StructuredElementChunker, "table_chunker", KeepingChunker(),
                                            as_list=False),
}


def pipelines_holding_each_other():
    # No Python attribute on the way: the cycle runs through C++ twice.
    outer, inner = PipelineLoader(), PipelineLoader()
    outer.add_loader(inner)
    inner.add_loader(outer)
    return inner, outer




@pytest.fixture(autouse=True)
def collected_first():
    gc.collect()
    yield
    gc.collect()


@pytest.mark.parametrize("kind", HOLDERS)
def test_a_member_that_keeps_its_pipeline_is_collected(kind):
    pipeline, member = HOLDERS[kind]()
    member.pipeline = pipeline
    dead_member, dead_pipeline = weakref.ref(member), weakref.ref(pipeline)
    del pipeline, member
    gc.collect()
    assert dead_member() is None and dead_pipeline() is None


def test_pipelines_that_hold_each_other_are_collected():
    inner, outer = pipelines_holding_each_other()
    dead = [weakref.ref(inner), weakref.ref(outer)]
    del inner, outer
    gc.collect()
    assert [ref() for ref in dead] == [None, None]


@pytest.mark.parametrize("kind", HOLDERS)
def test_a_pipeline_the_host_still_holds_keeps_its_members(kind):
    pipeline, member = HOLDERS[kind]()
    member.pipeline = pipeline
    dead_member = weakref.ref(member)
    del member
    gc.collect()
    assert dead_member() is not None
    del pipeline
    gc.collect()
    assert dead_member() is None


def test_a_collection_during_a_call_on_another_thread_leaves_the_call_whole():
    inside, collected = threading.Event(), threading.Event()

    class WaitingLoader(BaseLoader):
        def load(self, source, loaded_elements=None, **kwargs):
            inside.set()
            assert collected.wait(WAIT)
            return [{"text": source, "loader": type(self).__name__}]

    pipeline, member = PipelineLoader(), WaitingLoader()
    pipeline.add_loader(member)
    member.pipeline = pipeline
    dead = weakref.ref(member)
    results = []
    # The caller's only reference is the call's own: the cycle is garbage but for it.
    caller = threading.Thread(target=lambda p: results.append(p.load("a.txt")), args=(pipeline,))
    del pipeline, member
    caller.start()
    assert inside.wait(WAIT)
    for _ in range(3):
        gc.collect()
    assert dead() is not None
    collected.set()
    caller.join(WAIT)
    assert not caller.is_alive()
    assert results == [[{"text": "a.txt", "loader": "WaitingLoader"}]]
    del caller
    gc.collect()
    assert dead() is None


def test_collections_racing_calls_on_threads():
    pipeline = PipelineParser()

    class Collecting(BaseParser):
        def parse(self, loaded_elements, **kwargs):
            gc.collect()  # the collector running while this call holds the pipeline
            return loaded_elements + [{"text": "parsed"}]

    member = Collecting()
    member.pipeline = pipeline
    pipeline.add_parser(member)
    errors = []

    def work():
        try:
            for _ in range(10):
                assert pipeline.parse([{"text": "x"}]) == [{"text": "x"}, {"text": "parsed"}]
                # Garbage cycles of the same kind made and dropped meanwhile.
                other, kept = HOLDERS["parser"]()
                kept.pipeline = other
                del other, kept
        except BaseException as error:  # noqa: BLE001 - reported below
            errors.append(error)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(WAIT)
    assert not any(thread.is_alive() for thread in threads)
    assert errors == []
    dead = weakref.ref(member)
    del pipeline, member
    gc.collect()
    assert dead() is None


class NestingParser(BaseParser):
    """Calls its own pipeline from inside, `levels` deep."""

    def __init__(self, pipeline, levels):
        super().__init__()
        self.pipeline, self.levels = pipeline, levels

    def parse(self, loaded_elements, **kwargs):
        if self.levels:
            self.levels -= 1
            loaded_elements = self.pipeline.parse(loaded_elements)
        return loaded_elements + [{"text": "parsed"}]


class NestingLoader(BaseLoader):
    def __init__(self, pipeline, levels):
        self.pipeline, self.levels = pipeline, levels

    def load(self, source, loaded_elements=None, **kwargs):
        if self.levels:
            self.levels -= 1
            return self.pipeline.load(source) + [{"text": "outer"}]
        return [{"text": source}]


def nesting_parser(levels):
    pipeline = PipelineParser()
    pipeline.add_parser(NestingParser(pipeline, levels))
    return lambda: pipeline.parse([{"text": "x"}])


def nesting_loader(levels):
    pipeline = PipelineLoader()
    pipeline.add_loader(NestingLoader(pipeline, levels))
    return lambda: pipeline.load("a.txt")


@pytest.mark.parametrize("make, nested, plain", [
    (nesting_parser, [{"text": "x"}] + [{"text": "parsed"}] * 3, [{"text": "x"}, {"text": "parsed"}]),
    (nesting_loader, [{"text": "a.txt"}] + [{"text": "outer"}] * 2, [{"text": "a.txt"}]),
], ids=["parser", "loader"])
def test_a_member_calling_its_own_pipeline(make, nested, plain):
    assert make(2)() == nested
    with pytest.raises(RecursionError, match="nested more than 64 deep"):
        make(10**6)()
    # The stack unwound whole: calls go on as before.
    assert make(0)() == plain


def test_super_load_of_a_python_loader_still_refuses():
    class Deferring(BaseLoader):
        def load(self, source, loaded_elements=None, **kwargs):
            return super().load(source)

    pipeline = PipelineLoader()
    pipeline.add_loader(Deferring())
    with pytest.raises(NotImplementedError, match="Deferring.load"):
        pipeline.load("a.txt")
