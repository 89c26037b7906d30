"""The graph indexers through Python on a SQLite graph store, with the host's own language model
and embedder: what they extract is stored and deleted by file, a host model's exception comes out
unchanged, and the contract's unserved operations say so."""

import importlib
import json

import pytest

import zanth_tessel.indexer.graph as graph_package
from zanth_tessel.indexer.graph import LightRAGGraphRAGIndexer, LlamaIndexGraphRAGIndexer
from zanth_tessel.indexer.graph.graph_rag_indexer import BaseGraphRAGIndexer
from zanth_tessel.indexer.graph.graphiti_graph_rag_indexer import GraphitiGraphRAGIndexer
from zanth_tessel.zanth_datastore.graph_data_store import (GraphitiGraphRAGDataStore, LightRAGDataStore,
                                                           LlamaIndexGraphRAGDataStore, open_sqlite_graph_store)


class Model:
    """A host language model: the same two triplets for every text, and the prompts it saw."""

    model_name = "host-model"

    def __init__(self):
        self.prompts = []

    def invoke(self, system_prompt, user_prompt):
        self.prompts.append(user_prompt)
        return json.dumps({"triplets": [
            {"head": "Ada", "head_type": "PERSON", "relation": "WORKS_AT", "tail": "Acme", "tail_type": "COMPANY"},
            {"head": "Acme", "head_type": "COMPANY", "relation": "LOCATED_IN", "tail": "Oslo", "tail_type": "PLACE"},
        ]})


class Embedder:
    def embed(self, texts):
        return [[float(len(t)), 1.0] for t in texts]


class Refusing:
    def __init__(self):
        self.error = LookupError("the host's model is down")

    def invoke(self, system_prompt, user_prompt):
        raise self.error


def chunks(file_id, n):
    return [{"text": f"Ada works at Acme in Oslo, part {i}.", "structure": "paragraph",
             "metadata": {"source": "a.txt", "source_type": "txt", "loaded_datetime": "2026-01-01 00:00:00",
                          "file_id": file_id, "chunk_id": f"{file_id}-{i}"}} for i in range(n)]


def test_graph_package_names():
    assert graph_package.__all__ == ["LlamaIndexGraphRAGIndexer", "LightRAGGraphRAGIndexer"]
    assert not hasattr(graph_package, "GraphitiGraphRAGIndexer")
    for path, name in [("indexer.graph.graph_rag_indexer", "BaseGraphRAGIndexer"),
                       ("indexer.graph.graphiti_graph_rag_indexer", "GraphitiGraphRAGIndexer"),
                       ("indexer.graph.light_rag_graph_rag_indexer", "LightRAGGraphRAGIndexer"),
                       ("indexer.graph.llama_index_graph_rag_indexer", "LlamaIndexGraphRAGIndexer")]:
        cls = getattr(importlib.import_module("zanth_tessel." + path), name)
        assert cls.__module__ == "zanth_tessel." + path and issubclass(cls, BaseGraphRAGIndexer)


@pytest.mark.parametrize("kind", ["llama_index", "light_rag", "graphiti"])
def test_index_and_delete_with_host_models(kind, tmp_path):
    store = open_sqlite_graph_store(str(tmp_path / "graph.db"))
    model = Model()
    if kind == "llama_index":
        indexer = LlamaIndexGraphRAGIndexer(LlamaIndexGraphRAGDataStore(store, lm_invoker=model, em_invoker=Embedder()),
                                            num_workers=2)
    elif kind == "light_rag":
        indexer = LightRAGGraphRAGIndexer(LightRAGDataStore(store, model, Embedder()))
    else:
        indexer = GraphitiGraphRAGIndexer(GraphitiGraphRAGDataStore(store, "ns", model, Embedder()))
    reply = indexer.index_file_chunks(chunks("f1", 3), "f1")
    assert reply == {"success": True, "error_message": "", "total": 3}
    assert sorted(model.prompts) == sorted("Text:\n" + c["text"] for c in chunks("f1", 3))
    assert indexer.delete_file_chunks("f1") == {"success": True, "error_message": ""}
    assert indexer.resolve_entities() is None


def test_a_host_model_that_raises_comes_out_unchanged(tmp_path):
    model = Refusing()
    store = LlamaIndexGraphRAGDataStore(open_sqlite_graph_store(str(tmp_path / "g.db")), lm_invoker=model)
    indexer = LlamaIndexGraphRAGIndexer(store)
    with pytest.raises(LookupError) as raised:
        indexer.index_file_chunks(chunks("f", 1), "f")
    assert raised.value is model.error


def test_unserved_operations_and_construction_errors(tmp_path):
    store = open_sqlite_graph_store(str(tmp_path / "g.db"))
    graphiti = GraphitiGraphRAGIndexer(GraphitiGraphRAGDataStore(store, "ns", Model()))
    with pytest.raises(NotImplementedError, match=r"^get_chunk\(\) is not yet implemented for GraphitiGraphRAGIndexer\.$"):
        graphiti.get_chunk("c", "f")
    with pytest.raises(ValueError):
        GraphitiGraphRAGIndexer(GraphitiGraphRAGDataStore(store, "", Model()))
    with pytest.raises(TypeError):
        LightRAGDataStore(store, object())
    with pytest.raises(TypeError, match="Relationship values must be lists, got tuple for entity 'A'"):
        LlamaIndexGraphRAGIndexer(LlamaIndexGraphRAGDataStore(store, lm_invoker=Model()), strict_mode=True,
                                  allowed_entity_types=["A"], kg_validation_schema={"A": ("x",)})
