/*
 * Turns record operations into requests to the endpoints of one collection. Upserts, deletes by id
 * and metadata updates are built as JSON arrays and normally handed to the write combiner;
 * filtered reads and reads by id go through the read combiner, and records_of turns replies into
 * chunks. Both combiners call back into post_text, which finds the collection through
 * collection_id and checks the answer in read_reply. The cached collection id is shared between
 * threads under mutex_. with_vector has to run before the first non-empty upsert, since it sets
 * the embedding invoker.
 */
#include "platform/zanth_datastore/data_store/chroma_data_store.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "net/url.hpp"
#include "platform/zanth_datastore/data_store/chroma_capabilities.hpp"
#include "platform/zanth_datastore/data_store/chroma_filter.hpp"
#include "platform/zanth_datastore/core/record_order.hpp"
#include "platform/zanth_datastore/data_store/chroma_metadata.hpp"
#include "platform/zanth_datastore/data_store/http_store.hpp"
#include "platform/zanth_inference/settings.hpp"
#include "support/errors.hpp"
#include "support/json.hpp"

namespace zanth_datastore {

using zanth_tessel::Value;
namespace net = zanth_tessel::net;
namespace settings = zanth_inference::settings;
using namespace zanth_inference;
using http_store::wire;

ChromaDataStore::ChromaDataStore(const zanth_tessel::Kwargs& kwargs)
    : collection_name_(settings::required_text(kwargs, "collection_name", kClassName)) {
    std::string url = settings::text(kwargs, "url", "http://localhost:8000");
    net::require_http_url(url);
    std::string tenant = settings::text(kwargs, "tenant", "default_tenant");
    std::string database = settings::text(kwargs, "database", "default_database");
    // The names are encoded apart from the slashes between them, so that a slash or space inside a
    // name does not change the path.
    base_url_ = net::join_url(url, "/api/v2/tenants/" + net::url_encode(tenant) + "/databases/" +
                                       net::url_encode(database) + "/collections");
    std::string key = settings::text(kwargs, "api_key");
    if (!key.empty()) headers_.emplace_back("x-chroma-token", key);
    http_ = http_store::client(kwargs);
    // The callbacks hold a plain pointer to this store. It stays valid because the combiners are
    // members of the store, and the mutex member keeps the store from being copied or moved.
    writes_ = std::make_unique<ChromaWriteCombiner>(
        [this](const std::string& operation, const std::string& body) { post_text(operation, body); });
    reads_ = std::make_unique<ChromaReadCombiner>([this](const std::string& body) { return post_text("get", body); });
}

ParameterList ChromaDataStore::parameters() {
    return {required("collection_name"), optional("url"), optional("tenant"), optional("database"),
            optional("api_key"), optional("timeout")};
}
ParameterList ChromaDataStore::with_vector_parameters() { return {required("em_invoker")}; }
ParameterList ChromaDataStore::with_fulltext_parameters() { return {}; }

void ChromaDataStore::with_vector(const zanth_tessel::Kwargs& kwargs) {
    em_invoker_ = http_store::em_invoker(kwargs);
    vector_ = std::make_unique<ChromaVectorCapability>(*this);
}

void ChromaDataStore::with_fulltext(const zanth_tessel::Kwargs&) {
    fulltext_ = std::make_unique<ChromaFulltextCapability>(*this);
}

// A 404 is handled before the general status check so that the cached id is dropped with it. The
// call that met the 404 still fails and is not repeated here. An empty body becomes an empty
// object instead of going to the JSON parser.
Value ChromaDataStore::read_reply(const net::HttpResponse& reply) {
    if (reply.status == 404) {
        std::lock_guard lock(mutex_);
        collection_id_.reset();  // it may be created again on the next call
        throw zanth_tessel::ValueError("Collection " + collection_name_ + " does not exist.");
    }
    net::HttpClient::check(reply);
    if (reply.body.empty()) return Value::object();
    return zanth_tessel::json::loads(reply.body);
}

// The lock is held during the request, so threads that start together create or get the collection
// once and the others wait for the cached id. The reply must not go through read_reply, which
// would lock the same non-recursive mutex again on a 404. A failure leaves the id unset, and the
// next call tries again.
std::string ChromaDataStore::collection_id() {
    std::lock_guard lock(mutex_);
    if (collection_id_) return *collection_id_;
    Value body = {{"name", collection_name_}, {"get_or_create", true}};
    auto reply = http_->post_json(base_url_, wire(body), headers_);
    net::HttpClient::check(reply);
    Value collection = zanth_tessel::json::loads(reply.body);
    if (!collection.is_object() || !collection.contains("id") || !collection["id"].is_string())
        throw zanth_tessel::ValueError("Chroma returned no collection id for " + collection_name_);
    collection_id_ = collection["id"].get<std::string>();
    return *collection_id_;
}

// For "count" this gives the collections URL followed by "/<id>/count"; an empty operation gives
// the collection itself. It may send a request of its own when the id is not cached.
std::string ChromaDataStore::collection_url(const std::string& operation) {
    std::string id = collection_id();
    return base_url_ + "/" + net::url_encode(id) + (operation.empty() ? "" : "/" + operation);
}

Value ChromaDataStore::post_text(const std::string& operation, const std::string& body) {
    return read_reply(http_->post_json(collection_url(operation), body, headers_));
}

Value ChromaDataStore::post(const std::string& operation, const Value& body) {
    return post_text(operation, wire(body));
}

// Ids and metadatas are paired by position. An id absent from the reply gets no entry and one
// without metadata gets null; upsert skips both, having no keys to clear.
Value ChromaDataStore::existing_metadata(const std::vector<std::string>& ids) {
    Value reply = reads_->get_ids(ids, Value::array({"metadatas"}));
    Value by_id = Value::object();
    const Value& got = reply["ids"];
    const Value& metadatas = reply["metadatas"];
    for (std::size_t i = 0; got.is_array() && i < got.size(); ++i)
        by_id[got[i].get<std::string>()] = metadatas.is_array() && i < metadatas.size() ? metadatas[i] : Value();
    return by_id;
}

// Validates the batch, encodes the metadata, adds nulls for outdated keys, embeds the contents and
// only then writes, so a failure in an earlier step leaves the stored records as they were.
void ChromaDataStore::upsert(const std::vector<zanth_core::Chunk>& records, Stored stored, bool apart) {
    if (records.empty()) return;
    if (!em_invoker_) throw zanth_tessel::AttributeError("The data store has no embedding invoker");
    std::vector<std::string> ids, documents;
    ids.reserve(records.size());
    documents.reserve(records.size());
    std::set<std::string> seen;
    // The whole batch is checked before the embedding call, so one empty or repeated id rejects it
    // without that cost.
    for (const auto& r : records) {
        if (r.id.empty()) throw zanth_tessel::ValueError("A record needs a non-empty id");
        if (!seen.insert(r.id).second) throw zanth_tessel::ValueError("Duplicate record id in one write: " + r.id);
        ids.push_back(r.id);
        documents.push_back(r.content);
    }
    Value metadatas = Value::array();
    for (const auto& r : records) metadatas.push_back(chroma_metadata::encode(r.metadata));

    // Chroma's upsert merges metadata into a stored record; clearing the keys the new record
    // lacks makes it a replacement.
    Value existing = stored == Stored::some ? existing_metadata(ids) : Value::object();
    // With {"a": 1, "b": 2} stored and {"a": 5} written, "b" is sent as null, which makes Chroma
    // drop it. The layout key is in every encoded record, so it is replaced and never cleared.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        auto it = existing.find(ids[i]);
        if (it == existing.end() || !it->is_object()) continue;
        for (const auto& [key, value] : it->items())
            if (!metadatas[i].contains(key)) metadatas[i][key] = nullptr;
    }

    auto embeddings = em_invoker_->embed(documents);
    // Vectors belong to records by position alone; with a count that differs, texts and vectors
    // could be paired wrongly.
    if (embeddings.size() != records.size())
        throw zanth_tessel::ValueError("The embedding invoker returned " + std::to_string(embeddings.size()) +
                                       " vectors for " + std::to_string(records.size()) + " texts");
    ChromaWriteCombiner::Records write;
    write.arrays["ids"] = wire(Value(ids));
    write.arrays["documents"] = wire(Value(documents));
    write.arrays["metadatas"] = wire(metadatas);
    // A reference into the map, so the text appended below becomes part of the write.
    std::string& vectors = write.arrays["embeddings"] = "[";  // without a JSON tree of the numbers
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        if (i) vectors += ',';
        http_store::append_vector(vectors, embeddings[i]);
    }
    vectors += ']';
    // Moved last, because the "ids" array above is rendered from the same vector.
    write.ids = std::move(ids);
    if (apart) {
        std::string body;
        // The first field opens the object and later ones add a comma, giving
        // {"a":[...],"b":[...]}; the closing brace is added in the call below. The arrays are JSON
        // text already and must not be encoded again.
        for (const auto& [field, array] : write.arrays) body += (body.empty() ? "{\"" : ",\"") + field + "\":" + array;
        post_text("upsert", body + "}");
        return;
    }
    writes_->write_records("upsert", std::move(write));
}

std::vector<zanth_core::Chunk> ChromaDataStore::get(const Filter& filters) {
    return fetch(filters, Value::array({"documents", "metadatas"}));
}

std::vector<zanth_core::Chunk> ChromaDataStore::get_metadata(const Filter& filters) {
    return fetch(filters, Value::array({"metadatas"}));
}

// Without conditions there is no "where" clause to join with others, so the whole collection is
// asked for in a direct request.
std::vector<zanth_core::Chunk> ChromaDataStore::fetch(const Filter& filters, const Value& include) {
    if (filters.conditions.empty()) return records_of(post("get", {{"include", include}}));
    return records_of(reads_->get_where(filters, include));
}

// Documents and metadatas are matched to ids by position. A field that was not asked for, or is
// null for a record, leaves the content empty or the metadata an empty object. An "ids" value that
// is not an array gives no records.
std::vector<zanth_core::Chunk> ChromaDataStore::records_of(const Value& reply) {
    std::vector<zanth_core::Chunk> out;
    const Value& ids = reply["ids"];
    if (!ids.is_array()) return out;
    const Value& documents = reply["documents"];
    const Value& metadatas = reply["metadatas"];
    out.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        zanth_core::Chunk c;
        c.id = ids[i].get<std::string>();
        if (documents.is_array() && i < documents.size() && documents[i].is_string())
            c.content = documents[i].get<std::string>();
        c.metadata = chroma_metadata::decode(metadatas.is_array() && i < metadatas.size() ? metadatas[i] : Value());
        out.push_back(std::move(c));
    }
    return out;
}

long ChromaDataStore::get_size(const Filter& filters) {
    if (filters.conditions.empty()) {
        Value reply = read_reply(http_->get(collection_url("count"), headers_));
        return reply.is_number_integer() ? reply.get<long>() : 0;
    }
    // Chroma's count takes no filter, so the matching ids are read, with no other field included,
    // and counted here.
    Value reply = reads_->get_where(filters, Value::array());
    return reply["ids"].is_array() ? static_cast<long>(reply["ids"].size()) : 0;
}

void ChromaDataStore::remove(const Filter& filters) {
    if (filters.conditions.empty()) {
        post("delete", {{"where", Value::object()}});  // every record: joined with nothing
        return;
    }
    // Chroma deletes by "where" by scanning in its write path, which takes one request at a time;
    // the matching ids are found by a read (joined with others) and deleted by id. A record
    // written between the two is kept, as if written after the delete.
    // Never by "where": a delete held on its way (its caller timed out, the server applies it
    // later) would take whatever matches by then, a later run of the file included.
    Value matching = reads_->get_where(filters, Value::array());
    const Value& ids = matching["ids"];
    if (!ids.is_array() || ids.empty()) return;
    std::vector<std::string> found;
    found.reserve(ids.size());
    for (const auto& id : ids) found.push_back(id.get<std::string>());
    remove_ids(found);
}

void ChromaDataStore::remove_ids(const std::vector<std::string>& ids) {
    // Each pass takes the next slice of at most kDeleteLimit ids. Were the limit 100, 250 ids
    // would go as 100, 100 and 50. The slices are separate writes, so a failure part way leaves
    // the earlier ones deleted. An empty list sends nothing.
    for (std::size_t start = 0; start < ids.size(); start += ChromaWriteCombiner::kDeleteLimit) {
        ChromaWriteCombiner::Records write;
        write.ids.assign(ids.begin() + start, ids.begin() + std::min(ids.size(), start + ChromaWriteCombiner::kDeleteLimit));
        write.arrays["ids"] = wire(Value(write.ids));
        writes_->write_records("delete", std::move(write));
    }
}

void ChromaDataStore::update_metadata(const Value& patch, const Filter& filters) {
    auto records = get(filters);
    if (records.empty()) return;
    ChromaWriteCombiner::Records write;
    Value metadatas = Value::array();
    for (auto& r : records) {
        // The patch is merged into the decoded metadata and the whole is encoded again, so that
        // the layout entry names old and new keys alike. Patching {"a": 1} with {"b": 2} sends
        // both; sending "b" alone would replace the layout with one that no longer lists "a". For
        // a key in both, the patch wins.
        for (const auto& [key, value] : patch.items()) r.metadata[key] = value;
        write.ids.push_back(r.id);
        metadatas.push_back(chroma_metadata::encode(r.metadata));
    }
    write.arrays["ids"] = wire(Value(write.ids));
    write.arrays["metadatas"] = wire(metadatas);
    writes_->write_records("update", std::move(write));
}

std::vector<zanth_core::Chunk> ChromaDataStore::get_page(const Filter& filters, const QueryOptions& options) {
    // Both checks come before the casts to std::size_t below, which would turn a negative number
    // into a huge one.
    if (options.offset < 0) throw zanth_tessel::ValueError("offset must not be negative");
    if (options.limit && *options.limit < 0) throw zanth_tessel::ValueError("limit must not be negative");
    // The order needs the metadata only; the texts are fetched for the page's records alone.
    auto listing = fetch(filters, Value::array({"metadatas"}));
    if (options.order_by) order_records(listing, *options.order_by);
    // Clamped to the listing: with 12 matches, offset 10 and limit 5, begin is 10 and end is 12,
    // so two records are fetched. An offset past the end makes begin equal end and returns an
    // empty page without the second read.
    std::size_t begin = std::min(listing.size(), static_cast<std::size_t>(options.offset));
    std::size_t end = listing.size();
    if (options.limit) end = std::min(end, begin + static_cast<std::size_t>(*options.limit));
    if (begin == end) return {};
    std::vector<std::string> ids;
    ids.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) ids.push_back(listing[i].id);
    auto fetched = records_of(reads_->get_ids(ids, Value::array({"documents", "metadatas"})));
    // Chroma's reply need not follow the order of the ids asked for, so the records are looked up
    // by id. The pointers stay valid because the vector is not resized afterwards.
    std::map<std::string, zanth_core::Chunk*> by_id;
    for (auto& record : fetched) by_id[record.id] = &record;
    // In the listing's order; a record deleted since the listing is left out.
    std::vector<zanth_core::Chunk> page;
    page.reserve(ids.size());
    for (const auto& id : ids)
        if (auto it = by_id.find(id); it != by_id.end()) page.push_back(std::move(*it->second));
    return page;
}

}  // namespace zanth_datastore
