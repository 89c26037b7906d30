"""Python loaders inside the library's PipelineLoader: a Python subclass of BaseLoader runs where the
pipeline calls load(), its attribute dictionary names it in the cache key, a host cache serves a
repeated load, and an exception raised in Python comes out of the pipeline as itself."""
import logging

import pytest

from zanth_tessel.loader import BaseLoader, PipelineLoader
from zanth_tessel.loader.txt import TXTLoader

TXT_PREFIX = ("TXTLoader:{'supported_prefix_mime_types': "
              "'[text/,application/json,application/typescript,application/javascript,application/x-ndjson]'}")


class DictCache:
    """A host cache whose operations are coroutines, as the data store's hybrid cache's are."""

    def __init__(self):
        self.stored = {}
        self.retrieved = []

    async def retrieve(self, key):
        self.retrieved.append(key)
        return self.stored.get(key)

    async def store(self, key, value, ttl):
        self.stored[key] = (value, ttl)


class ServingCache(DictCache):
    async def retrieve(self, key):
        self.retrieved.append(key)
        entry = self.stored.get(key)
        return entry[0] if entry else None


class SampleLoader(BaseLoader):
    def __init__(self):
        self.logger = logging.getLogger("SampleLoader")
        self.page_dpi = 150
        self.fallback_to_image = True
        self.calls = []

    def load(self, source, loaded_elements=None, **kwargs):
        self.calls.append((source, loaded_elements, kwargs))
        return loaded_elements + [{"text": "from python", "structure": "uncategorized",
                                   "metadata": {"source": kwargs.get("original_source", source)}}]


def key_prefix(key):
    return key.rsplit(":", 1)[0]


def test_python_loader_runs_inside_a_cached_pipeline(tmp_path):
    path = tmp_path / "a.txt"
    path.write_text("one\ntwo\n")
    cache = ServingCache()
    pipeline = PipelineLoader(cache_data_store=cache)
    text, sample = TXTLoader(), SampleLoader()
    pipeline.add_loader(text)
    pipeline.add_loader(sample)
    assert pipeline.loaders == [text, sample] and pipeline.loaders[1] is sample
    assert pipeline.cache_data_store is cache

    first = pipeline.load(str(path), original_source="a.pdf", ttl=None)
    assert [e["text"] for e in first] == ["one\n", "two\n", "from python"]
    (source, loaded, options), = sample.calls
    assert source == str(path) and [e["text"] for e in loaded] == ["one\n", "two\n"]
    assert options == {"original_source": "a.pdf", "ttl": None}

    (key, (stored, ttl)), = cache.stored.items()
    # calls is a list the loader fills: the key is taken before the loaders run
    assert key_prefix(key) == (TXT_PREFIX + "_SampleLoader:{'calls': '[]', 'fallback_to_image': 'True', "
                               "'page_dpi': '150'}_{'original_source': 'a.pdf', 'ttl': None}")
    assert stored == first and ttl is None

    sample.calls.clear()  # the same attributes, so the same key
    second = pipeline.load(str(path), original_source="a.pdf", ttl=None)
    assert second == first and sample.calls == []
    assert cache.retrieved == [key, key]


class Options:
    def __init__(self):
        self.mode = "fast"
        self.scale = 2.0
        self._hidden = "x"


class Opaque:
    pass


# (attributes set in this order, the loader's identifier in the key prefix)
IDENTITIES = [
    ({}, "{}"),
    ({"_private": 1, "logger": object()}, "{'_private': '1'}"),
    ({"first": "SHARED", "second": "SHARED"}, "{'first': '{a:[1,x],b:2}', 'second': '<circular_ref:dict>'}"),
    ({"options": Options(), "opaque": Opaque(), "function": len},
     "{'function': 'builtin_function_or_method', 'opaque': 'Opaque', 'options': 'Options(mode=fast,scale=2.0)'}"),
    ({"one": "1", "tuple": (1, "b"), "big": 10 ** 20, "tiny": 1e-05, "none": None},
     "{'big': '100000000000000000000', 'none': 'None', 'one': '1', 'tiny': '1e-05', 'tuple': '[1,b]'}"),
    ({"keys": {10: "a", 9: "b"}}, "{'keys': '{9:b,10:a}'}"),
]


@pytest.mark.parametrize("attributes,identifier", IDENTITIES)
def test_cache_key_names_a_python_loader_by_its_attribute_dictionary(tmp_path, attributes, identifier):
    class Bare(BaseLoader):
        def load(self, source, loaded_elements=None, **kwargs):
            return [{"text": "x", "structure": "uncategorized", "metadata": {}}]

    loader = Bare()
    shared = {"b": 2, "a": [1, "x"]}
    for name, value in attributes.items():
        setattr(loader, name, shared if value == "SHARED" else value)
    cache = DictCache()
    pipeline = PipelineLoader(cache)
    pipeline.add_loader(loader)
    pipeline.load("some source", ttl=3600)
    (key,) = cache.stored
    assert key_prefix(key) == "Bare:" + identifier + "_{'ttl': 3600}"


def test_a_cache_that_fails_leaves_the_load_working():
    class Broken:
        def retrieve(self, key):
            raise ConnectionError("down")

        def store(self, key, value, ttl):
            raise ConnectionError("down")

    pipeline = PipelineLoader(cache_data_store=Broken())
    pipeline.add_loader(SampleLoader())
    assert [e["text"] for e in pipeline.load("s")] == ["from python"]


def test_exception_of_a_python_loader_comes_out_unchanged():
    class LoadFailed(Exception):
        pass

    raised = LoadFailed("no way")

    class Failing(BaseLoader):
        def load(self, source, loaded_elements=None, **kwargs):
            raise raised

    after = SampleLoader()
    for cache in (None, DictCache()):
        pipeline = PipelineLoader(cache)
        pipeline.add_loader(Failing())
        pipeline.add_loader(after)
        with pytest.raises(LoadFailed) as caught:
            pipeline.load("s")
        assert caught.value is raised
        assert after.calls == []
        assert cache is None or cache.stored == {}


def test_any_object_with_load_is_a_member(tmp_path):
    class Duck:
        def __init__(self):
            self.label = "duck"

        def load(self, source, loaded_elements, **kwargs):
            return loaded_elements + [source]

    class Wrapped(TXTLoader):  # a Python subclass of a library loader keeps its Python load
        def load(self, source, loaded_elements=None, **kwargs):
            return loaded_elements + [e["text"] for e in super().load(source, None, **kwargs)]

    path = tmp_path / "w.txt"
    path.write_text("x\n")
    duck, wrapped = Duck(), Wrapped()
    cache = DictCache()
    pipeline = PipelineLoader(cache)
    pipeline.add_loader(duck)
    pipeline.add_loader(wrapped)
    assert pipeline.load(str(path)) == [str(path), "x\n"]
    assert pipeline.loaders[0] is duck and pipeline.loaders[1] is wrapped
    (key,) = cache.stored
    assert key_prefix(key) == "Duck:{'label': 'duck'}_Wrapped:" + TXT_PREFIX.split(":", 1)[1] + "_{}"


def test_pipeline_calls():
    assert PipelineLoader().load("anything") == []
    pipeline = PipelineLoader()
    pipeline.add_loader(SampleLoader())
    with pytest.raises(TypeError, match="multiple values for keyword argument 'loaded_elements'"):
        pipeline.load("s", loaded_elements=[])


def test_base_loader_is_abstract():
    with pytest.raises(TypeError, match="abstract"):
        BaseLoader()

    class NoLoad(BaseLoader):
        pass

    with pytest.raises(TypeError, match="abstract"):
        NoLoad()
    signature = BaseLoader.load.__doc__.splitlines()[0]
    assert "source: str" in signature and "loaded_elements: object = None" in signature and "**kwargs" in signature


class Node:
    pass


def nested_lists(depth):
    top = current = []
    for _ in range(depth):
        current.append([])
        current = current[0]
    return top


def chained_objects(depth):
    top = current = Node()
    for _ in range(depth):
        current.child = Node()
        current = current.child
    return top


@pytest.mark.parametrize("make", [nested_lists, chained_objects], ids=["lists", "objects"])
def test_a_loader_attribute_nested_past_the_recursion_limit_is_a_recursion_error(tmp_path, make):
    # The cache key's walk is bounded as a walk written in Python is (the C stack overflowed).
    path = tmp_path / "a.txt"
    path.write_text("one\n")
    loader = SampleLoader()
    loader.deep = make(20000)
    pipeline = PipelineLoader(cache_data_store=DictCache())
    pipeline.add_loader(loader)
    with pytest.raises(RecursionError):
        pipeline.load(str(path))
