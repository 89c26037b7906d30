"""The indexer package through Python: module paths and export lists, the vector indexer's
operations against a real Chroma server, its errors, the option helpers, the embedder a host
queries the store with, and a host-defined indexer."""

import importlib
import json
import signal
import subprocess
import sys
import time
import urllib.request
import uuid

import pytest
from dask_proxy import HoldingProxy
from test_fork_and_exit import without_leak_check

import zanth_tessel.indexer
from zanth_tessel.indexer import BaseIndexer
from zanth_tessel.indexer.graph.utils.schema_validator import validate_kg_schema
from zanth_tessel.indexer.vector import VectorDBIndexer
from zanth_tessel.indexer.vector import vector_db_indexer as vdi
from zanth_tessel.indexer.vector.utils import dict_to_hashable, hashable_to_dict
from zanth_tessel.zanth_inference.em_invoker import LocalEMInvoker

EXPORTS = [
    ("indexer", ["BaseIndexer"]),
    ("indexer.vector", ["VectorDBIndexer"]),
    ("indexer.vector.utils", ["create_datastore_instance", "dict_to_hashable", "hashable_to_dict"]),
]


@pytest.mark.parametrize("package, names", EXPORTS)
def test_export_lists(package, names):
    module = importlib.import_module("zanth_tessel." + package)
    assert module.__all__ == names
    for name in names:
        assert getattr(module, name) is not None


@pytest.mark.parametrize(
    "path, name",
    [
        ("indexer.base_indexer", "BaseIndexer"),
        ("indexer.vector.vector_db_indexer", "VectorDBIndexer"),
        ("indexer.vector.utils.vector_db_utils", "create_datastore_instance"),
        ("indexer.graph.utils.schema_validator", "validate_kg_schema"),
    ],
)
def test_module_paths(path, name):
    module = importlib.import_module("zanth_tessel." + path)
    assert getattr(module, name).__module__ == "zanth_tessel." + path


def test_module_constants():
    assert (vdi.DEFAULT_BATCH_SIZE, vdi.DEFAULT_MAX_RETRIES, vdi.DEFAULT_CACHE_SIZE) == (100, 3, 128)
    assert list(vdi.DEFAULT_DATA_STORE_MAP) == ["chroma", "elasticsearch", "opensearch"]
    assert list(vdi.DEFAULT_EM_INVOKER_MAP) == ["azure-openai", "bedrock", "google", "openai", "voyage"]
    assert [e.__name__ for e in vdi.DEFAULT_RETRYABLE_EXCEPTIONS] == [
        "ESConnectionError", "ESConnectionTimeout", "OSConnectionError", "OSConnectionTimeout",
        "HttpxConnectError", "HttpxConnectTimeout", "HttpxTimeoutException"]
    assert vdi.CHUNK_IDENTITY_METADATA_KEYS == ("chunk_id", "file_id")
    assert (vdi.METADATA_CHUNK_ID_KEY, vdi.METADATA_FILE_ID_KEY) == ("metadata.chunk_id", "metadata.file_id")
    indexer = VectorDBIndexer(data_store_map={}, em_invoker_map=None)
    assert list(indexer.data_store_map) == ["chroma", "elasticsearch", "opensearch"]
    assert indexer.data_store_map["chroma"] == vdi.ChromaDataStore
    assert "data_store_map: object = None, em_invoker_map: object = None, cache_size: int = 128" in \
        VectorDBIndexer.__init__.__doc__
    with pytest.raises(TypeError, match="abstract class BaseIndexer"):
        BaseIndexer()


def chunk(file_id, n, text=None, **extra):
    metadata = {"source": "notes.txt", "source_type": "txt", "loaded_datetime": "2026-01-01 00:00:00",
                "file_id": file_id, "chunk_id": f"{file_id}-{n}", "order": n}
    metadata.update(extra)
    return {"text": text or f"chunk number {n} of {file_id}", "structure": "uncategorized", "metadata": metadata}


@pytest.fixture(scope="module")
def chroma_url(chroma_server):
    return chroma_server.url


@pytest.fixture(scope="module")
def store(chroma_url):
    """The keyword options naming one fresh collection on the test server, with the local embedder."""
    return {"vectorizer_kwargs": {"model": "local/hashing", "dimensions": 64}, "db_engine": "chroma",
            "db_config": {"collection_name": "py_" + uuid.uuid4().hex[:12], "url": chroma_url},
            "show_progress": False}


@pytest.fixture(scope="module")
def indexer():
    return VectorDBIndexer(em_invoker_map={**vdi.DEFAULT_EM_INVOKER_MAP, "local": LocalEMInvoker})


def test_index_page_update_and_delete(indexer, store):
    file_id = "file-" + uuid.uuid4().hex[:8]
    chunks = [chunk(file_id, n) for n in range(45)]
    reply = indexer.index_file_chunks(chunks, file_id, batch_size=20, **store)
    assert {k: reply[k] for k in ("success", "error_message", "total")} == {"success": True, "error_message": "",
                                                                           "total": 45}

    pages = [indexer.get_file_chunks(file_id, page=p, size=20, **store) for p in range(4)]
    assert [len(p["chunks"]) for p in pages] == [20, 20, 5, 0]
    assert pages[0]["pagination"] == {"page": 0, "size": 20, "total_chunks": 45, "total_pages": 3,
                                      "has_next": True, "has_previous": False}
    assert [p["pagination"]["has_next"] for p in pages] == [True, True, False, False]
    listed = [c for p in pages for c in p["chunks"]]
    assert [c["text"] for c in listed] == [c["text"] for c in chunks]
    assert listed[7]["metadata"] == chunks[7]["metadata"]
    json.dumps(pages)  # plain values all the way down

    one = indexer.get_chunk(f"{file_id}-3", file_id, **store)
    assert one == chunks[3]
    assert indexer.get_chunk(f"{file_id}-3", "another file", **store) is None

    patched = indexer.update_chunk_metadata(f"{file_id}-3", file_id, {"topic": "x", "chunk_id": "moved"}, **store)
    assert patched == {"success": True, "error_message": ""}
    assert indexer.get_chunk(f"{file_id}-3", file_id, **store)["metadata"]["topic"] == "x"

    replaced = chunk(file_id, 3, text="new text")
    assert indexer.update_chunk(replaced, **store) == {"success": True, "error_message": "", "chunk_id": f"{file_id}-3"}
    assert indexer.get_chunk(f"{file_id}-3", file_id, **store) == replaced

    assert indexer.delete_chunk(f"{file_id}-3", file_id, **store) == {"success": True, "error_message": ""}
    assert indexer.get_file_chunks(file_id, size=100, **store)["pagination"]["total_chunks"] == 44
    assert indexer.index_chunk(chunk(file_id, 3), **store)["chunk_id"] == f"{file_id}-3"
    assert indexer.index_chunks([chunk(file_id, 50), chunk("other", 1)], **store)["total"] == 2

    assert indexer.delete_file_chunks(file_id, **store) == {"success": True, "error_message": ""}
    empty = indexer.get_file_chunks(file_id, page=1, **store)
    assert {k: empty[k] for k in ("chunks", "pagination")} == {"chunks": [], "pagination": {"page": 1, "size": 20, "total_chunks": 0, "total_pages": 0,
                                                 "has_next": False, "has_previous": True}}


def chroma_post(url, path, body):
    request = urllib.request.Request(url + "/api/v2/tenants/default_tenant/databases/default_database" + path,
                                     data=json.dumps(body).encode(), headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=30) as reply:
        return json.load(reply)


def test_a_host_queries_the_store_with_the_same_embedder(indexer, store, chroma_url):
    file_id = "query-" + uuid.uuid4().hex[:8]
    texts = ["the harbour freezes in winter", "tax rates for small firms", "a recipe for plum cake"]
    indexer.index_file_chunks([chunk(file_id, n, text=t) for n, t in enumerate(texts)], file_id, **store)

    embedder = LocalEMInvoker(model_name="hashing", dimensions=64)
    query = embedder.embed(["small firms and their tax"])
    assert len(query) == 1 and len(query[0]) == 64
    collection = chroma_post(chroma_url, "/collections", {"name": store["db_config"]["collection_name"],
                                                           "get_or_create": True})
    found = chroma_post(chroma_url, f"/collections/{collection['id']}/query",
                        {"query_embeddings": query, "n_results": 1, "where": {"file_id": file_id},
                         "include": ["documents"]})
    assert found["documents"] == [["tax rates for small firms"]]


def test_store_errors_are_replies_and_option_errors_raise(indexer, store):
    down = dict(store, db_config={"collection_name": "unreachable", "url": "http://127.0.0.1:9"})
    reply = indexer.index_file_chunks([chunk("f", 1)], "f", max_retries=1, **down)
    assert reply["success"] is False and reply["total"] == 0 and reply["error_message"]

    with pytest.raises(KeyError, match="db_config"):
        indexer.get_chunk("c", "f", vectorizer_kwargs=store["vectorizer_kwargs"], db_engine="chroma")
    cases = [
        (dict(store, vectorizer_kwargs={}), "vectorizer_kwargs is required"),
        (dict(store, vectorizer_kwargs={"dimensions": 8}), "vectorizer_kwargs must contain 'model' key"),
        (dict(store, vectorizer_kwargs={"model": "nobody/m"}), "Unsupported embedding provider: nobody"),
        (dict(store, db_engine="Chroma"), "Unsupported vector db engine: Chroma"),
    ]
    for options, message in cases:
        with pytest.raises(ValueError, match=f"^{message}$"):
            indexer.delete_file_chunks("f", **options)
    with pytest.raises(ValueError, match="^batch_size must be greater than 0$"):
        indexer.index_chunks([chunk("f", 1)], batch_size=0, max_retries=0, **store)
    with pytest.raises(ValueError, match="^size must be greater than 0$"):
        indexer.get_file_chunks("f", page=-1, size=0)
    missing = indexer.update_chunk_metadata("nothing", "here", {"a": 1}, **store)
    assert missing == {"success": False, "error_message": "Chunk not found for chunk_id 'nothing' and file_id 'here'"}
    with pytest.raises(TypeError):
        VectorDBIndexer(data_store_map={"chroma": "not a class"})


def test_frozen_options():
    a = dict_to_hashable({"b": [1, {"c": 2}], "a": {"x": None}})
    b = dict_to_hashable({"a": {"x": None}, "b": [1, {"c": 2}]})
    assert a == b and hash(a) == hash(b)
    assert dict_to_hashable({"b": [2, 1]}) != dict_to_hashable({"b": [1, 2]})
    assert hashable_to_dict(a) == {"a": {"x": None}, "b": [1, {"c": 2}]}
    assert hashable_to_dict(dict_to_hashable({})) == {}
    assert dict_to_hashable(5) == dict_to_hashable(5) and hashable_to_dict(5) == 5


@pytest.mark.parametrize(
    "schema, entities, relations, kind, message",
    [
        ([], None, None, TypeError, "kg_validation_schema must be a dictionary"),
        ({}, None, None, ValueError, "kg_validation_schema cannot be empty"),
        ({1: []}, None, None, TypeError, "Entity type keys must be strings"),
        ({"A": ("x",)}, None, None, TypeError, "Relationship values must be lists, got tuple for entity 'A'"),
        ({"A": ["x", 3]}, None, None, TypeError, "Relationship types must be strings, got int in entity 'A'"),
        ({"PLACE": [], "COMPANY": []}, ["PERSON"], None, ValueError,
         "kg_validation_schema contains entity types not in allowed_entity_types: ['COMPANY', 'PLACE']"),
        ({"A": ["b", "a"]}, None, [], ValueError,
         "kg_validation_schema contains relation types not in allowed_relation_types: ['a', 'b']"),
    ],
)
def test_schema_validator(schema, entities, relations, kind, message):
    with pytest.raises(kind) as raised:
        validate_kg_schema(schema, allowed_entity_types=entities, allowed_relation_types=relations)
    assert str(raised.value) == message
    assert validate_kg_schema({"A": ["b"]}, ["A"], ["b"]) is None


class MemoryIndexer(BaseIndexer):
    """A host-defined indexer: the library's base with Python overrides."""

    def __init__(self):
        super().__init__()
        self.files = {}

    def index_file_chunks(self, elements, file_id, **kwargs):
        self.files[file_id] = list(elements)
        return {"success": True, "error_message": "", "total": len(elements)}


def test_host_defined_indexer():
    indexer = MemoryIndexer()
    assert isinstance(indexer, BaseIndexer)
    assert indexer.index_file_chunks([chunk("f", 1)], "f", batch_size=3)["total"] == 1
    # The base's own operations do nothing and answer None.
    assert indexer.get_chunk("c", "f") is None
    assert BaseIndexer.index_file_chunks(indexer, [], "f") is None


# A host program re-indexing a file through the holding proxy, on its main thread or on a daemon
# thread (its main thread then waits for a line on standard input, and exits).
INDEXING_HOST = """
import json, signal, sys, threading
from zanth_tessel.indexer.vector import VectorDBIndexer
from zanth_tessel.indexer.vector import vector_db_indexer as vdi
from zanth_tessel.zanth_inference.em_invoker import LocalEMInvoker
options, file_id, where, chunks = json.loads(sys.argv[1]), sys.argv[2], sys.argv[3], json.loads(sys.argv[4])
if where == "main, host handler":
    signal.signal(signal.SIGTERM, lambda number, frame: sys.exit(3))
indexer = VectorDBIndexer(em_invoker_map={**vdi.DEFAULT_EM_INVOKER_MAP, "local": LocalEMInvoker})
def index():
    indexer.index_file_chunks(chunks, file_id, batch_size=10, **options)
if where == "thread":
    threading.Thread(target=index, daemon=True).start()
    sys.stdin.readline()
else:
    index()
"""

ENDINGS = [
    # where the host's call runs, what ends the host (None: its main thread exits), its status
    ("main", signal.SIGINT, -signal.SIGINT),  # KeyboardInterrupt, which Python ends with SIGINT
    ("main", signal.SIGTERM, -signal.SIGTERM),
    ("main, host handler", signal.SIGTERM, 3),
    ("thread", signal.SIGTERM, -signal.SIGTERM),
    ("thread", None, 0),
]


@pytest.mark.parametrize("where, ending, status", ENDINGS)
def test_an_ended_host_takes_its_run_back(indexer, store, where, ending, status):
    # The re-index's mark (its last batch) is held at the store while the host is ended: the run
    # is taken back (fenced and deleted) before the host ends as it would have, and the mark the
    # store applies later changes nothing: the file reads as its earlier version, whole.
    file_id = "ended-" + uuid.uuid4().hex[:8]
    before = [chunk(file_id, n) for n in range(30)]
    assert indexer.index_file_chunks(before, file_id, batch_size=10, **store)["success"]
    proxy = HoldingProxy(store["db_config"]["url"])
    through_proxy = {**store, "db_config": {**store["db_config"], "url": proxy.url}}
    second = [chunk(file_id, n, text=f"second version {n}") for n in range(25)]
    host = None
    try:
        proxy.hold_write("second version", nth=3, pass_on=True)
        # A host that exits with its daemon thread in the call is not checked for leaks: CPython
        # never frees what such a thread's frames hold (test_fork_and_exit.without_leak_check).
        host = subprocess.Popen([sys.executable, "-c", INDEXING_HOST, json.dumps(through_proxy), file_id, where,
                                 json.dumps(second)], stdin=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                env=without_leak_check() if ending is None else None)
        assert proxy.held.wait(120)
        sent = time.monotonic()
        if ending is None:
            host.stdin.write("\n")
            host.stdin.flush()
        else:
            host.send_signal(ending)
        host.wait(timeout=120)  # its standard input stays open: only the signal ends a waiting host
        errors = host.stderr.read()[-3000:]
        assert (host.returncode, time.monotonic() - sent < 60) == (status, True), errors
        proxy.release()
        assert proxy.passed.wait(120)
    finally:
        if host:
            if host.poll() is None:
                host.kill()
                host.wait()
            host.stdin.close()
            host.stderr.close()
        proxy.release()
        proxy.close()
    fresh = VectorDBIndexer(em_invoker_map={**vdi.DEFAULT_EM_INVOKER_MAP, "local": LocalEMInvoker})
    listed = fresh.get_file_chunks(file_id, size=100, **store)["chunks"]
    assert [c["text"] for c in listed] == [c["text"] for c in before], errors
