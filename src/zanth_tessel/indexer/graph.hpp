#pragma once
// The graph indexer package: LlamaIndexGraphRAGIndexer, LightRAGGraphRAGIndexer.
// GraphitiGraphRAGIndexer, BaseGraphRAGIndexer and validate_kg_schema are reached through their
// own headers under indexer/graph/.
#include "zanth_tessel/indexer/graph/light_rag_graph_rag_indexer.hpp"
#include "zanth_tessel/indexer/graph/llama_index_graph_rag_indexer.hpp"
