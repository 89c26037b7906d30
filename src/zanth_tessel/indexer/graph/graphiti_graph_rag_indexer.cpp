#include "zanth_tessel/indexer/graph/graphiti_graph_rag_indexer.hpp"

#include "platform/zanth_core/concurrency.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "support/errors.hpp"
#include "support/repr.hpp"
#include "zanth_tessel/model/element.hpp"

namespace zanth_tessel::indexer::graph {

namespace {

const std::shared_ptr<zanth_tessel::logging::Logger>& logger() {
    static const auto instance =
        zanth_core::LoggerManager().get_logger("zanth_tessel.indexer.graph.graphiti_graph_rag_indexer");
    return instance;
}

bool empty_id(const Value& v) { return v.is_null() || (v.is_string() && v.get<std::string>().empty()); }

std::string id_text(const Value& v) { return v.is_string() ? v.get<std::string>() : py::str(v); }

// The "file_id" of an element dictionary's metadata (null when absent).
Value file_id_of(const Value& element) {
    if (!element.is_object()) throw TypeError("each element must be a dictionary");
    auto metadata = element.find("metadata");
    if (metadata == element.end()) return nullptr;
    if (!metadata->is_object()) throw TypeError("element metadata must be a dictionary");
    auto found = metadata->find("file_id");
    return found == metadata->end() ? Value(nullptr) : *found;
}

std::string shown(const std::optional<std::string>& v) { return v ? *v : "None"; }

}  // namespace

GraphitiGraphRAGIndexer::GraphitiGraphRAGIndexer(std::shared_ptr<zanth_datastore::GraphitiGraphRAGDataStore> graph_store)
    : graph_store_(std::move(graph_store)) {
    if (!graph_store_ || graph_store_->index_name().empty())
        throw ValueError(
            "GraphitiGraphRAGIndexer requires graph_store.index_name to be a non-empty string. It maps to Graphiti's "
            "group_id for namespace isolation. Without it, similarity search runs against all entities in the "
            "database, which causes embedding dimension mismatch errors when multiple embedding models have been used.");
}

Value GraphitiGraphRAGIndexer::index(const Value& elements, const Kwargs& kwargs) {
    Kwargs rest = kwargs;
    const Value file_id = rest.get("file_id");
    const Value document_id = rest.get("document_id");
    rest.erase("file_id");
    rest.erase("document_id");
    logger()->info("Indexing elements with file_id: " + (file_id.is_null() ? "None" : py::str(file_id)) +
                   ", document_id: " + (document_id.is_null() ? "None" : py::str(document_id)));
    if (empty_id(file_id) && empty_id(document_id))
        throw ValueError("Missing required keyword argument: 'file_id' or 'document_id'");
    const std::string id = empty_id(file_id) ? id_text(document_id) : id_text(file_id);
    return index_file_chunks(elements, id, rest);
}

std::vector<zanth_core::Chunk> GraphitiGraphRAGIndexer::_create_chunks(const std::vector<model::Element>& elements,
                                                                       const std::string& file_id) const {
    std::vector<zanth_core::Chunk> chunks;
    chunks.reserve(elements.size());
    for (const auto& element : elements) {
        const Value chunk_id = element.metadata.get("chunk_id");
        if (empty_id(chunk_id)) throw ValueError("Element must have metadata with 'chunk_id' field");
        Value metadata = Value::object();
        metadata["document_id"] = file_id;
        chunks.push_back({id_text(chunk_id), element.text, std::move(metadata)});
    }
    return chunks;
}

Value GraphitiGraphRAGIndexer::index_file_chunks(const Value& elements, const std::string& file_id, const Kwargs& kwargs) {
    try {
        if (elements.is_null() || (elements.is_array() && elements.empty())) return response(true, "", 0);
        const auto records = model::Element::from_list_dict(elements);
        const auto chunks = _create_chunks(records, file_id);
        auto insert = zanth_core::syncify([this](const std::vector<zanth_core::Chunk>& c, const Kwargs& k) {
            graph_store_->insert(c, k);
        });
        insert(chunks, kwargs);
        return response(true, "", static_cast<long long>(elements.size()));
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception& e) {
        return response(false, e.what(), 0);
    }
}

Value GraphitiGraphRAGIndexer::index_chunks(const Value& elements, const Kwargs& kwargs) {
    try {
        if (elements.is_null() || (elements.is_array() && elements.empty())) return response(true, "", 0);
        if (!elements.is_array()) throw TypeError("elements must be a list");
        std::vector<std::pair<std::string, Value>> groups;
        for (const Value& element : elements) {
            const Value file_id = file_id_of(element);
            if (empty_id(file_id)) throw ValueError("Each element must have metadata with 'file_id' field");
            const std::string id = id_text(file_id);
            auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == id; });
            if (group == groups.end()) {
                groups.emplace_back(id, Value::array());
                group = std::prev(groups.end());
            }
            group->second.push_back(element);
        }
        long long total = 0;
        for (const auto& [id, group] : groups) {
            Value reply = index_file_chunks(group, id, kwargs);
            if (reply.value("success", false) != true) return reply;
            total += reply.value("total", 0LL);
        }
        return response(true, "", total);
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception& e) {
        return response(false, e.what(), 0);
    }
}

Value GraphitiGraphRAGIndexer::index_chunk(const Value& element, const Kwargs& kwargs) {
    const Value file_id = file_id_of(element);
    if (empty_id(file_id)) throw ValueError("Element must have metadata with 'file_id' field");
    Value array = Value::array();
    array.push_back(element);
    Value reply = index_file_chunks(array, id_text(file_id), kwargs);
    Value chunk_id = nullptr;
    if (auto m = element.find("metadata"); m != element.end() && m->is_object())
        if (auto c = m->find("chunk_id"); c != m->end()) chunk_id = *c;
    Value out = Value::object();
    const bool ok = reply.value("success", false) == true;
    out["success"] = ok;
    out["error_message"] = ok ? std::string() : reply.value("error_message", std::string());
    out["chunk_id"] = ok ? chunk_id : Value(nullptr);
    return out;
}

Value GraphitiGraphRAGIndexer::delete_(const std::optional<std::string>& file_id, const std::optional<std::string>& chunk_id,
                                       const std::optional<std::string>& entity_id, const Kwargs&) {
    const int given = int(file_id.has_value()) + int(chunk_id.has_value()) + int(entity_id.has_value());
    if (given == 0) throw ValueError("Must provide exactly one of: file_id, chunk_id, entity_id");
    if (given > 1) throw ValueError("Cannot provide multiple deletion parameters simultaneously");
    if (file_id && !file_id->empty()) return delete_file_chunks(*file_id);
    try {
        if (chunk_id && !chunk_id->empty()) {
            zanth_core::syncify([this](const std::string& id) { graph_store_->delete_by_chunk_id(id); })(*chunk_id);
            return response(true, "");
        }
        if (entity_id && !entity_id->empty()) {
            logger()->warning("Entity deletion not supported for entity_id=" + shown(entity_id) +
                              ". Use chunk_id or file_id instead.");
            return response(false, "Entity deletion not supported by Graphiti. Use chunk_id or file_id instead.");
        }
        return response(true, "");
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception& e) {
        return response(false, e.what());
    }
}

Value GraphitiGraphRAGIndexer::delete_file_chunks(const std::string& file_id, const Kwargs& kwargs) {
    try {
        zanth_core::syncify([this](const std::string& id, const Kwargs& k) { graph_store_->delete_by_document_id(id, k); })(
            file_id, kwargs);
        return response(true, "");
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception& e) {
        return response(false, e.what());
    }
}

Value GraphitiGraphRAGIndexer::delete_chunk(const std::string& chunk_id, const std::string&, const Kwargs&) {
    try {
        zanth_core::syncify([this](const std::string& id) { graph_store_->delete_by_chunk_id(id); })(chunk_id);
        return response(true, "");
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception& e) {
        return response(false, e.what());
    }
}

Value GraphitiGraphRAGIndexer::get_file_chunks(const std::string&, int, int, const Kwargs&) { not_implemented("get_file_chunks"); }
Value GraphitiGraphRAGIndexer::get_chunk(const std::string&, const std::string&, const Kwargs&) { not_implemented("get_chunk"); }
Value GraphitiGraphRAGIndexer::update_chunk(const Value&, const Kwargs&) { not_implemented("update_chunk"); }
Value GraphitiGraphRAGIndexer::update_chunk_metadata(const std::string&, const std::string&, const Value&, const Kwargs&) {
    not_implemented("update_chunk_metadata");
}

}  // namespace zanth_tessel::indexer::graph
