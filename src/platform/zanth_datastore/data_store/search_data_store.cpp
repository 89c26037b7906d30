/*
 * Turns record operations into JSON requests against one index and the replies back into chunks,
 * counts or the engine's own exceptions. Requests go out through `send`, and `checked` judges the
 * reply, except where a caller first handles a status that is no error for it. `with_vector` must
 * run before `bulk_index`, which embeds the texts, makes sure the index exists and then writes.
 * Reads, counts, patches and deletes all build their query with `search_query`, so the same filter
 * means the same records to each.
 */
#include "platform/zanth_datastore/data_store/search_data_store.hpp"

#include "net/url.hpp"
#include "platform/zanth_datastore/core/record_order.hpp"
#include "platform/zanth_datastore/data_store/http_store.hpp"
#include "platform/zanth_datastore/data_store/search_capabilities.hpp"
#include "platform/zanth_inference/settings.hpp"
#include "support/digest.hpp"
#include "support/errors.hpp"
#include "support/json.hpp"

namespace zanth_datastore {

using zanth_tessel::Value;
namespace net = zanth_tessel::net;
namespace settings = zanth_inference::settings;
using namespace zanth_inference;
using http_store::wire;

namespace {

// Reads without a limit fetch at most this many records (the engines' default result window).
constexpr long kMaxResultWindow = 10000;

// `id` and `content` are top-level fields of the stored document; every other name is looked up
// under `metadata`.
std::string field_path(const std::string& field) {
    if (field == "id" || field == "content") return field;
    return "metadata." + metadata_key(field);
}

}  // namespace

// Conditions are joined with AND: equality and range clauses go into `filter`, exclusions into
// `must_not`. For example, `id` equal to "a" gives {"bool": {"filter": [{"term": {"id": "a"}}]}}.
Value search_query(const Filter& filters) {
    if (filters.conditions.empty()) return {{"match_all", Value::object()}};
    Value filter = Value::array();
    Value must_not = Value::array();
    for (const auto& c : filters.conditions) {
        std::string path = field_path(c.field);
        // An exclusion with an empty value adds no clause, as there is nothing to exclude. If it
        // was the sole condition, the result is a `bool` without clauses, which matches every
        // record.
        if (c.op == Condition::Op::eq) filter.push_back({{"term", {{path, c.value}}}});
        else if (c.op == Condition::Op::lt) filter.push_back({{"range", {{path, {{"lt", c.value}}}}}});
        else if (c.op == Condition::Op::gte) filter.push_back({{"range", {{path, {{"gte", c.value}}}}}});
        else if (!c.value.empty()) must_not.push_back({{"terms", {{path, c.value}}}});
    }
    Value boolean = Value::object();
    if (!filter.empty()) boolean["filter"] = std::move(filter);
    if (!must_not.empty()) boolean["must_not"] = std::move(must_not);
    return {{"bool", std::move(boolean)}};
}

SearchDataStore::SearchDataStore(const zanth_tessel::Kwargs& kwargs, const SearchEngine& engine)
    : engine_(engine), index_name_(settings::required_text(kwargs, "index_name", engine.class_name)) {
    std::string url = settings::text(kwargs, "url", "http://localhost:9200");
    net::require_http_url(url);
    base_url_ = net::join_url(url, "");
    std::string api_key = settings::text(kwargs, "api_key");
    std::string username = settings::text(kwargs, "username");
    // An API key wins over a username, and the password is read only when the username is used.
    // With neither, requests carry no Authorization header.
    if (!api_key.empty()) {
        headers_.emplace_back("Authorization", "ApiKey " + api_key);
    } else if (!username.empty()) {
        std::string password = settings::text(kwargs, "password");
        headers_.emplace_back("Authorization", "Basic " + zanth_tessel::digest::base64_encode(username + ":" + password));
    }
    http_ = http_store::client(kwargs);
}

ParameterList SearchDataStore::parameters() {
    return {required("index_name"), optional("url"), optional("api_key"), optional("username"),
            optional("password"), optional("timeout")};
}
ParameterList SearchDataStore::with_vector_parameters() { return {required("em_invoker")}; }
ParameterList SearchDataStore::with_fulltext_parameters() { return {}; }

void SearchDataStore::with_vector(const zanth_tessel::Kwargs& kwargs) {
    em_invoker_ = http_store::em_invoker(kwargs);
    // The capability keeps a reference to this store, so the store has to stay at the same address
    // while the capability is in use.
    vector_ = engine_.vector_capability(*this);
}

void SearchDataStore::with_fulltext(const zanth_tessel::Kwargs&) {
    fulltext_ = std::make_unique<SearchFulltextCapability>(*this);
}

void SearchDataStore::raise(SearchFailure failure, const std::string& message) const {
    std::rethrow_exception(engine_.error(failure, message));
}

// Translates only time-outs and transport failures. An HTTP error status comes back as an ordinary
// reply, which lets callers treat a 404 or 400 in their own way before `checked` would raise it.
net::HttpResponse SearchDataStore::send(const std::string& method, const std::string& path, const std::string& body,
                                        const char* content_type) {
    net::HttpRequest request{method, base_url_ + path, headers_, body, std::nullopt};
    // Added to the request's own copy of the headers, so `headers_` stays the same for the next
    // request. Requests without a body get no content type.
    if (!body.empty()) request.headers.emplace_back("Content-Type", content_type);
    try {
        return http_->request(request);
    } catch (const net::TimeoutException& e) {
        raise(SearchFailure::timeout, e.what());
    } catch (const net::TransportError& e) {
        raise(SearchFailure::connection, e.what());
    }
}

Value SearchDataStore::checked(const net::HttpResponse& reply) {
    // Tested before the general error branch, which would otherwise report a missing index as a
    // plain API error.
    if (reply.status == 404)
        raise(SearchFailure::not_found, "Index " + index_name_ + " not found (HTTP 404 from " + reply.url + ")");
    if (!reply.ok()) {
        const std::string& reason = reply.error_excerpt;  // credentials of the request removed
        raise(SearchFailure::api,
              "HTTP " + std::to_string(reply.status) + " from " + reply.url + (reason.empty() ? "" : ": " + reason));
    }
    // An empty body is not valid JSON, so it is turned into an empty object instead of being
    // parsed.
    if (reply.body.empty()) return Value::object();
    return zanth_tessel::json::loads(reply.body);
}

// Creates the index with a vector field of `dimensions` entries, taken from the first embedding of
// the first write. `index_ready_` is set only once the index is known to exist, so a failed
// attempt is repeated by the next write.
void SearchDataStore::ensure_index(std::size_t dimensions) {
    if (index_ready_) return;
    Value mapping = {
        {"settings", engine_.index_settings()},
        {"mappings",
         {{"properties",
           {{"id", {{"type", "keyword"}}},
            {"content", {{"type", "text"}}},
            {"metadata",
             {{"type", "object"},
              {"dynamic", false},
              {"properties", {{"file_id", {{"type", "keyword"}}}, {"chunk_id", {{"type", "keyword"}}}}}}},
            {"embedding", engine_.vector_mapping(dimensions)},
            {"sort_order", {{"type", "double"}}},
            {"chunk_position", {{"type", "long"}}}}}}}};
    auto reply = send("PUT", "/" + net::url_encode(index_name_), wire(mapping));
    // Another writer may have created it first.
    if (reply.status == 400 && reply.body.find("resource_already_exists_exception") != std::string::npos) {
        index_ready_ = true;
        return;
    }
    checked(reply);
    index_ready_ = true;
}

// All records are validated before the embedding call and before anything is sent, so one with an
// empty id or non-object metadata rejects the whole batch with nothing written.
void SearchDataStore::bulk_index(const std::vector<zanth_core::Chunk>& records) {
    if (records.empty()) return;
    if (!em_invoker_) throw zanth_tessel::AttributeError("The data store has no embedding invoker");
    std::vector<std::string> texts;
    texts.reserve(records.size());
    for (const auto& r : records) {
        if (r.id.empty()) throw zanth_tessel::ValueError("A record needs a non-empty id");
        if (!r.metadata.is_object()) throw zanth_tessel::ValueError("Record metadata must be an object");
        texts.push_back(r.content);
    }
    auto embeddings = em_invoker_->embed(texts);
    // The size comparison comes first: `records` is not empty here, so equal sizes guarantee that
    // `front()` has an element to look at.
    if (embeddings.size() != records.size() || embeddings.front().empty())
        throw zanth_tessel::ValueError("The embedding invoker returned no vector for some texts");
    ensure_index(embeddings.front().size());

    std::string body;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto& r = records[i];
        // The bulk format is one JSON value per line, an action line followed by its document, and
        // the last line needs its newline too. Using the record id as `_id` makes a second write
        // of the same id replace the first.
        body += wire(Value{{"index", {{"_index", index_name_}, {"_id", r.id}}}});
        body += '\n';
        Value doc = {{"id", r.id}, {"content", r.content}, {"metadata", r.metadata}};
        auto order = r.metadata.find("order");
        // Only a numeric order is copied to the sort field: 3 gives `sort_order` 3, while "3" or
        // true leaves the field out and the record sorts last.
        if (order != r.metadata.end() && order->is_number() && !order->is_boolean()) doc["sort_order"] = *order;
        if (auto position = chunk_position(r.id)) doc["chunk_position"] = *position;
        std::string line = wire(doc);
        // Drops the closing brace so that the vector can be appended as text, then closes the
        // object again: {"id":"a"} becomes {"id":"a","embedding":[...]}. The leading comma is
        // valid because `doc` always has fields.
        line.pop_back();
        line += ",\"embedding\":";
        http_store::append_vector(line, embeddings[i]);
        line += '}';
        body += line;
        body += '\n';
    }
    Value reply = checked(send("POST", "/_bulk?refresh=wait_for", body, "application/x-ndjson"));
    // The bulk endpoint can answer with a success status although single records failed, so
    // `checked` alone is not enough. The first item with an error supplies the message; records
    // that succeeded in the same request stay written.
    if (reply.value("errors", false)) {
        std::string reason = "unknown error";
        for (const auto& item : reply["items"]) {
            const Value& result = item.contains("index") ? item["index"] : item;
            if (result.contains("error")) {
                const Value& error = result["error"];
                reason = error.is_object() ? error.value("type", std::string("error")) + ": " +
                                                 error.value("reason", std::string(""))
                                           : wire(error);
                break;
            }
        }
        raise(SearchFailure::api, "Bulk write to " + index_name_ + " failed: " + reason);
    }
}

// Deletes what matches `filters`, narrowed to `ids` when given. With empty filters and a null
// `ids` the query is match_all, which empties the index. The result holds only those of the two
// counters that the engine reported.
Value SearchDataStore::delete_by_query(const Filter& filters, const std::optional<std::string>& conflicts,
                                       const std::vector<std::string>* ids) {
    std::string path = "/" + net::url_encode(index_name_) + "/_delete_by_query?refresh=true";
    if (conflicts) path += "&conflicts=" + net::url_encode(*conflicts);
    Value query = search_query(filters);
    if (ids) {
        // A match_all query has no place for a further clause, so it is replaced by an empty
        // `bool`. No filters and ids "a" and "b" then give {"bool": {"filter": [{"terms": {"id":
        // ["a", "b"]}}]}}. Existing filter clauses are kept, and the ids are added to them.
        if (!query.contains("bool")) query = {{"bool", Value::object()}};
        query["bool"]["filter"].push_back({{"terms", {{"id", Value(*ids)}}}});
    }
    Value reply = checked(send("POST", path, wire(Value{{"query", std::move(query)}})));
    Value out = Value::object();
    if (reply.contains("deleted")) out["deleted"] = reply["deleted"];
    if (reply.contains("version_conflicts")) out["version_conflicts"] = reply["version_conflicts"];
    return out;
}

// Merges `patch` into the metadata of each match: keys not in the patch keep their values, and
// content and embedding are not touched. A patch of {"order": 5} also sets `sort_order` to 5,
// while {"order": "x"} or a null order removes it. The patch travels as a script parameter, so the
// script text is the same for every call.
void SearchDataStore::update_by_query(const Value& patch, const Filter& filters) {
    // Sets each patched key on the stored metadata and keeps the sort field in step with "order".
    static constexpr const char* kScript =
        "for (entry in params.patch.entrySet()) { ctx._source.metadata[entry.getKey()] = entry.getValue(); } "
        "if (params.patch.containsKey('order')) { def o = params.patch.get('order'); "
        "if (o instanceof Number) { ctx._source.sort_order = o; } else { ctx._source.remove('sort_order'); } }";
    Value body = {{"query", search_query(filters)},
                  {"script", {{"source", kScript}, {"lang", "painless"}, {"params", {{"patch", patch}}}}}};
    // With conflicts=proceed, a record that changes during the run is skipped instead of stopping
    // the update of the others.
    std::string path = "/" + net::url_encode(index_name_) + "/_update_by_query?refresh=true&conflicts=proceed";
    checked(send("POST", path, wire(body)));
}

// Without a limit, all matches are collected and then ordered and sliced in memory; with one, the
// engine does both in a single request.
std::vector<zanth_core::Chunk> SearchDataStore::search(const Filter& filters, const std::optional<QueryOptions>& options) {
    if (!options || !options->limit) {
        // Every match: a search returns at most the result window, so the matches are read in
        // pages after one another by their ids (unique), then ordered and sliced here.
        if (options && options->offset < 0) throw zanth_tessel::ValueError("offset and limit must not be negative");
        std::vector<zanth_core::Chunk> out;
        // Sort values of the last record read; null on the first pass, so that page starts at the
        // beginning.
        Value after;
        for (;;) {
            Value body = {{"query", search_query(filters)},
                          {"size", kMaxResultWindow},
                          {"sort", Value::array({{{"id", {{"order", "asc"}, {"unmapped_type", "keyword"}}}}})},
                          {"_source", {{"excludes", {"embedding"}}}}};
            if (!after.is_null()) body["search_after"] = after;
            std::size_t got = search_page(body, out, &after);
            // A page that is not full is the last one. 25000 matches take three requests (10000,
            // 10000, 5000); exactly 20000 also take three, the last finding nothing. A null
            // `after` ends the loop too, since the next request would read the first page again.
            if (got < static_cast<std::size_t>(kMaxResultWindow) || after.is_null()) break;
        }
        apply_query_options(out, options);
        return out;
    }
    long from = options->offset;
    long size = *options->limit;
    if (from < 0 || size < 0) throw zanth_tessel::ValueError("offset and limit must not be negative");
    Value body = {{"query", search_query(filters)},
                  {"from", from},
                  {"size", size},
                  {"_source", {{"excludes", {"embedding"}}}}};
    Value sort = Value::array();
    if (options->order_by) {
        std::string path = field_path(*options->order_by);
        // The order value is not indexed inside the metadata, so sorting uses the numeric copy
        // that `bulk_index` and `update_by_query` maintain.
        if (path == "metadata.order") {
            sort.push_back({{"sort_order", {{"order", "asc"}, {"missing", "_last"}, {"unmapped_type", "double"}}}});
        } else {
            sort.push_back({{path, {{"order", "asc"}, {"missing", "_last"}, {"unmapped_type", "keyword"}}}});
        }
        // Ties are broken by the position within the document and then by the unique id, so that
        // pages cut with offset and limit follow one fixed order.
        sort.push_back({{"chunk_position", {{"order", "asc"}, {"missing", "_last"}, {"unmapped_type", "long"}}}});
        sort.push_back({{"id", {{"order", "asc"}, {"unmapped_type", "keyword"}}}});
        body["sort"] = std::move(sort);
    }
    std::vector<zanth_core::Chunk> out;
    search_page(body, out, nullptr);
    return out;
}

// Appends to `out` without clearing it, which is what lets `search` gather several pages.
// `last_sort` is overwritten by each hit and so ends with the last one; a page without hits leaves
// it unchanged.
std::size_t SearchDataStore::search_page(const Value& body, std::vector<zanth_core::Chunk>& out, Value* last_sort) {
    auto reply = send("POST", "/" + net::url_encode(index_name_) + "/_search", wire(body));
    if (reply.status == 404) return 0;  // no index yet: nothing stored
    Value result = checked(reply);
    if (!result.contains("hits") || !result["hits"].contains("hits")) return 0;
    const Value& hits = result["hits"]["hits"];
    for (const auto& hit : hits) {
        const Value& source = hit.contains("_source") ? hit["_source"] : Value::object();
        zanth_core::Chunk c;
        // Prefers the id stored in the document and falls back to the engine's `_id`, which
        // `bulk_index` sets to the same value.
        c.id = source.contains("id") && source["id"].is_string() ? source["id"].get<std::string>()
                                                                 : hit.value("_id", std::string());
        c.content = source.value("content", std::string());
        c.metadata = source.contains("metadata") ? source["metadata"] : Value::object();
        out.push_back(std::move(c));
        if (last_sort) *last_sort = hit.contains("sort") ? hit["sort"] : Value();
    }
    return hits.size();
}

long SearchDataStore::get_size(const Filter& filters) {
    auto reply = send("POST", "/" + net::url_encode(index_name_) + "/_count", wire(Value{{"query", search_query(filters)}}));
    // Must come before `checked`, which would raise for a missing index; here that simply counts
    // as no records.
    if (reply.status == 404) return 0;
    Value result = checked(reply);
    return result.value("count", 0L);
}

}  // namespace zanth_datastore
