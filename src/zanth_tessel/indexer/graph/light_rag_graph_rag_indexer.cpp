/*
 * Passes one file's chunks to a graph store as parallel lists of texts and ids, and forwards
 * deletions to the same store. The constructor readies the store, so the other methods can use it
 * without checking. The working operations turn exceptions into a failed response, except
 * cancellation, which travels on to the caller.
 */
#include "zanth_tessel/indexer/graph/light_rag_graph_rag_indexer.hpp"

#include "support/errors.hpp"
#include "support/repr.hpp"
#include "zanth_tessel/model/element.hpp"

namespace zanth_tessel::indexer::graph {

LightRAGGraphRAGIndexer::LightRAGGraphRAGIndexer(std::shared_ptr<zanth_datastore::LightRAGDataStore> graph_store)
    : graph_store_(std::move(graph_store)) {
    // The null test must come first, since the next statement dereferences the pointer.
    if (!graph_store_) throw ValueError("LightRAGGraphRAGIndexer needs a graph store");
    graph_store_->ensure_initialized();
}

Value LightRAGGraphRAGIndexer::index_file_chunks(const Value& elements, const std::string& file_id, const Kwargs&) {
    try {
        // An empty list still replaces a named file's chunks (with none).
        if (elements.is_null() || (elements.is_array() && elements.empty() && file_id.empty()))
            return response(true, "", 0);
        const auto records = model::Element::from_list_dict(elements);
        std::vector<std::string> ids, texts;
        ids.reserve(records.size());
        texts.reserve(records.size());
        for (const auto& record : records) {
            const Value& chunk_id = record.metadata.at("chunk_id");
            // The whole list is checked before the store is touched: if the third of five chunks
            // has an empty id, nothing is inserted.
            if (chunk_id.is_null() || (chunk_id.is_string() && chunk_id.get<std::string>().empty()))
                throw ValueError("Element must have metadata with 'chunk_id' field");
            // Ids reach the store as text, so a numeric id 7 becomes "7".
            ids.push_back(chunk_id.is_string() ? chunk_id.get<std::string>() : py::str(chunk_id));
            texts.push_back(record.text);
        }
        // texts[i] belongs to ids[i]; both lists grow together in the loop above and must stay the
        // same length.
        graph_store_->insert_file_chunks(file_id, texts, ids);
        return response(true, "", static_cast<long long>(elements.size()));
    } catch (const CancelledError&) {
        // This handler stands before the general one so that a cancelled call is not reported as
        // an ordinary failure.
        throw;
    } catch (const std::exception& e) {
        return response(false, e.what(), 0);
    }
}

Value LightRAGGraphRAGIndexer::delete_file_chunks(const std::string& file_id, const Kwargs&) {
    try {
        graph_store_->delete_by_document_id(file_id);
        return response(true, "");
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception& e) {
        return response(false, e.what());
    }
}

// The file id is ignored: the chunk id alone selects what the store deletes.
Value LightRAGGraphRAGIndexer::delete_chunk(const std::string& chunk_id, const std::string&, const Kwargs&) {
    try {
        graph_store_->delete_chunk(chunk_id);
        return response(true, "");
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception& e) {
        return response(false, e.what());
    }
}

Value LightRAGGraphRAGIndexer::get_file_chunks(const std::string&, int, int, const Kwargs&) { not_implemented("get_file_chunks"); }
Value LightRAGGraphRAGIndexer::index_chunks(const Value&, const Kwargs&) { not_implemented("index_chunks"); }
Value LightRAGGraphRAGIndexer::index_chunk(const Value&, const Kwargs&) { not_implemented("index_chunk"); }
Value LightRAGGraphRAGIndexer::get_chunk(const std::string&, const std::string&, const Kwargs&) { not_implemented("get_chunk"); }
Value LightRAGGraphRAGIndexer::update_chunk(const Value&, const Kwargs&) { not_implemented("update_chunk"); }
Value LightRAGGraphRAGIndexer::update_chunk_metadata(const std::string&, const std::string&, const Value&, const Kwargs&) {
    not_implemented("update_chunk_metadata");
}

}  // namespace zanth_tessel::indexer::graph
