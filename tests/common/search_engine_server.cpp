/*
 * Imitates a small part of a search engine's HTTP interface, keeping the documents of each index
 * in memory. Each request reaches handle(), which records it, applies the first fault that fits
 * and otherwise passes it to route(). There the path selects the index and the operation, and
 * matches() and compare() evaluate the query and the sort clauses on the stored JSON. mutex_
 * guards the indexes, the recorded requests and the faults, and route() runs with it held. Tests
 * set up faults and inspect the state through the other methods.
 */
#include "common/search_engine_server.hpp"

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

namespace zt_test {

using json = nlohmann::json;

namespace {

bool ends_with(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Follows a dotted path through nested objects: "metadata.lang" in {"metadata": {"lang": "en"}}
// gives "en". A missing step, or one that is not an object, gives nullptr. The pointer refers into
// doc, so it lasts only as long as doc is left unchanged.
const json* lookup(const json& doc, const std::string& path) {
    const json* at = &doc;
    std::stringstream parts(path);
    std::string part;
    while (std::getline(parts, part, '.')) {
        if (!at->is_object() || !at->contains(part)) return nullptr;
        at = &(*at)[part];
    }
    return at;
}

// Understands match_all and bool queries; at() throws on another kind, so an unsupported query
// does not pass as a match. The filter clauses must all hold, and one must_not hit is enough to
// reject.
bool matches(const json& doc, const json& query) {
    if (query.contains("match_all")) return true;
    const json& b = query.at("bool");
    for (const auto& f : b.value("filter", json::array())) {
        if (f.contains("range")) {
            const auto& range = f.at("range");
            // A clause names its field as the key of its object, and just the first key is read.
            const json* v = lookup(doc, range.begin().key());
            if (!v || !v->is_number()) return false;
            const json& bounds = range.begin().value();
            // The upper bound is exclusive and the lower inclusive: with gte 2 and lt 5, the value
            // 2 passes and 5 does not.
            if (bounds.contains("lt") && !(v->get<double>() < bounds["lt"].get<double>())) return false;
            if (bounds.contains("gte") && !(v->get<double>() >= bounds["gte"].get<double>())) return false;
            continue;
        }
        if (f.contains("terms")) {  // one of the values
            const auto& terms = f.at("terms");
            const json* v = lookup(doc, terms.begin().key());
            if (!v || std::find(terms.begin().value().begin(), terms.begin().value().end(), *v) == terms.begin().value().end())
                return false;
            continue;
        }
        const auto& term = f.at("term");
        const json* v = lookup(doc, term.begin().key());
        if (!v || *v != term.begin().value()) return false;
    }
    for (const auto& f : b.value("must_not", json::array())) {
        const auto& terms = f.at("terms");
        const json* v = lookup(doc, terms.begin().key());
        // A document without the field cannot hold an excluded value, so this clause does not
        // reject it.
        if (!v) continue;
        for (const auto& x : terms.begin().value())
            if (*v == x) return false;
    }
    return true;
}

// -1, 0, 1 by the sort clauses; absent values last.
int compare(const json& a, const json& b, const json& sort) {
    // The first clause that tells the two apart decides, and later ones only break ties. Just the
    // field name of a clause is used, with smaller values first.
    for (const auto& clause : sort) {
        std::string field = clause.begin().key();
        const json* x = lookup(a, field);
        const json* y = lookup(b, field);
        // Two absent values are a tie, not a difference, so the next clause gets its turn.
        if (!x && !y) continue;
        if (!x) return 1;
        if (!y) return -1;
        if (*x < *y) return -1;
        if (*y < *x) return 1;
    }
    return 0;
}

}  // namespace

SearchEngineServer::SearchEngineServer() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
    // One handler takes all paths, as the index and operation are worked out in route(). The
    // handlers are registered before start(), so the first request already finds them.
    http_.server().Get(".*", handler);
    http_.server().Post(".*", handler);
    http_.server().Put(".*", handler);
    http_.server().Delete(".*", handler);
    http_.start();
}

std::vector<SearchEngineServer::Request> SearchEngineServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<SearchEngineServer::Request> SearchEngineServer::requests_to(const std::string& suffix) const {
    std::vector<Request> out;
    // No lock is taken here: requests() locks for itself and returns a copy, which the loop then
    // reads freely.
    for (auto& r : requests())
        if (ends_with(r.path, suffix)) out.push_back(r);
    return out;
}

std::map<std::string, json> SearchEngineServer::documents(const std::string& index) const {
    std::lock_guard lock(mutex_);
    auto it = indexes_.find(index);
    // An unknown index looks the same as an empty one here; has_index() tells them apart.
    return it == indexes_.end() ? std::map<std::string, json>{} : it->second.docs;
}

bool SearchEngineServer::has_index(const std::string& index) const {
    std::lock_guard lock(mutex_);
    return indexes_.count(index) > 0;
}

json SearchEngineServer::mapping(const std::string& index) const {
    std::lock_guard lock(mutex_);
    // Unlike documents(), this throws for an unknown index.
    return indexes_.at(index).mapping;
}

SearchEngineServer::~SearchEngineServer() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so that a held request cannot check the flag, miss the notification
        // and then go to sleep.
        stopping_ = true;
    }
    released_.notify_all();
}

void SearchEngineServer::hold(const std::string& suffix, int count) {
    std::lock_guard lock(mutex_);
    // The next `count` requests whose path ends in the suffix will wait in handle() instead of
    // being answered.
    faults_.push_back({suffix, count, true, 0, ""});
}

void SearchEngineServer::fail(const std::string& suffix, int count, int status, std::string body) {
    std::lock_guard lock(mutex_);
    // The status must not be 0, which handle() takes to mean that there is no failure to send.
    faults_.push_back({suffix, count, false, status, std::move(body)});
}

void SearchEngineServer::report_version_conflicts(int conflicts) {
    std::lock_guard lock(mutex_);
    // Changes only the number _delete_by_query reports; the matching documents are still deleted.
    version_conflicts_ = conflicts;
}

void SearchEngineServer::handle(const httplib::Request& req, httplib::Response& res) {
    Request r{req.method, req.path, {}, req.body};
    for (const auto& [k, v] : req.params) r.params[k] = v;
    Fault fault;
    {
        std::lock_guard lock(mutex_);
        // Recorded before faults are looked at, so held and failed requests show up in requests()
        // as well.
        requests_.push_back(r);
        for (auto& f : faults_) {
            if (f.count > 0 && ends_with(r.path, f.suffix)) {
                // Each use takes one from the count: after a fail() with count 2, two fitting
                // requests fail and the third is routed. Faults apply in the order they were
                // added, and the copy stays usable once the lock is released.
                --f.count;
                fault = f;
                break;
            }
        }
    }
    if (fault.hold) {
        // The bound only ends a server its test never lets go; the request then fails.
        std::unique_lock lock(mutex_);
        // Waiting releases the mutex, so other requests are still answered while this one is held.
        released_.wait_for(lock, std::chrono::seconds(120), [this] { return stopping_; });
        res.status = 503;
        return;
    }
    if (fault.status) {
        res.status = fault.status;
        res.set_content(fault.body, "application/json");
        return;
    }
    // Held for the whole of route(), which therefore must not call the public methods that lock,
    // such as documents().
    std::lock_guard lock(mutex_);
    route(r, res);
}

void SearchEngineServer::route(const Request& r, httplib::Response& res) {
    auto reply = [&](int status, const json& body) {
        res.status = status;
        res.set_content(body.dump(), "application/json");
    };
    auto not_found = [&](const std::string& index) {
        reply(404, {{"error", {{"type", "index_not_found_exception"}, {"reason", "no such index [" + index + "]"}}},
                    {"status", 404}});
    };
    // "/docs/_search" gives index "docs" and op "_search". With no second slash, as in "/_bulk",
    // the whole name lands in index and op stays empty.
    std::string path = r.path.substr(1);
    auto slash = path.find('/');
    std::string index = path.substr(0, slash);
    std::string op = slash == std::string::npos ? "" : path.substr(slash + 1);

    if (r.method == "PUT" && op.empty()) {
        // Creating an index twice is refused, so the existing mapping and documents survive.
        if (indexes_.count(index)) {
            reply(400, {{"error", {{"type", "resource_already_exists_exception"}}}, {"status", 400}});
            return;
        }
        indexes_[index].mapping = json::parse(r.body);
        reply(200, {{"acknowledged", true}, {"index", index}});
        return;
    }
    // Handled before the index lookup, since "_bulk" stands where an index name would and the
    // lookup would answer 404.
    if (index == "_bulk") {
        std::stringstream lines(r.body);
        std::string action, source;
        json items = json::array();
        // Lines are read in pairs, an action and then its document, so four lines store two
        // documents. An action without a following line ends the loop unstored.
        while (std::getline(lines, action) && std::getline(lines, source)) {
            json a = json::parse(action).at("index");
            // An index not created beforehand comes into being with its first document.
            auto& target = indexes_[a.at("_index").get<std::string>()];
            // A repeated id replaces the earlier document, though the item still reports 201.
            target.docs[a.at("_id").get<std::string>()] = json::parse(source);
            items.push_back({{"index", {{"_id", a["_id"]}, {"status", 201}}}});
        }
        reply(200, {{"errors", false}, {"items", items}});
        return;
    }
    auto it = indexes_.find(index);
    if (it == indexes_.end()) {
        not_found(index);
        return;
    }
    auto& docs = it->second.docs;
    // A request without a body becomes an empty object, and without a query it means match_all, so
    // a bare _count counts the whole index.
    json body = r.body.empty() ? json::object() : json::parse(r.body);
    json query = body.value("query", json{{"match_all", json::object()}});
    if (op == "_search") {
        std::vector<json> hits;
        // The documents are walked in order of id. Unsorted hits keep that order, and the stable
        // sort below keeps it among equal hits.
        for (const auto& [id, doc] : docs)
            if (matches(doc, query)) hits.push_back({{"_id", id}, {"_source", doc}});
        if (body.contains("sort")) {
            std::stable_sort(hits.begin(), hits.end(), [&](const json& a, const json& b) {
                return compare(a["_source"], b["_source"], body["sort"]) < 0;
            });
            // Each hit's sort values, and search_after: the hits after those values.
            for (auto& hit : hits) {
                json values = json::array();
                for (const auto& clause : body["sort"]) {
                    const json* v = lookup(hit["_source"], clause.begin().key());
                    // An absent field is given as null, so the values stay aligned with the sort
                    // clauses.
                    values.push_back(v ? *v : json());
                }
                hit["sort"] = values;
            }
            if (body.contains("search_after")) {
                const json& after = body["search_after"];
                // JSON arrays compare element by element. After [3, "b"], the hits with [3, "c"]
                // and [4, "a"] stay, while [3, "b"] itself is dropped, so a page does not repeat
                // the last hit of the one before.
                std::erase_if(hits, [&](const json& hit) { return !(after < hit["sort"]); });
            }
        }
        // As the engine, at most the result window (`max_result_window`) from the start.
        std::size_t from = body.value("from", 0), size = body.value("size", 10);
        // The limit applies to the range asked for, not to the hits found: a range ending exactly
        // at the window is accepted, one past it is refused even if few documents match.
        if (from + size > result_window_) {
            reply(400, {{"error", {{"type", "illegal_argument_exception"}, {"reason", "Result window is too large"}}}});
            return;
        }
        json out = json::array();
        for (std::size_t i = from; i < hits.size() && i < from + size; ++i) {
            json hit = hits[i];
            // The hits are copies, so the embedding is missing from the reply but remains in the
            // stored document that documents() returns.
            hit["_source"].erase("embedding");
            out.push_back(hit);
        }
        // The total counts the hits before paging: with 25 hits, from 20 and size 10, the reply
        // holds 5 of them and a total of 25.
        reply(200, {{"hits", {{"total", {{"value", hits.size()}}}, {"hits", out}}}});
    } else if (op == "_count") {
        long n = 0;
        for (const auto& [id, doc] : docs) n += matches(doc, query);
        reply(200, {{"count", n}});
    } else if (op == "_delete_by_query") {
        long n = 0;
        for (auto d = docs.begin(); d != docs.end();) {
            if (matches(d->second, query)) {
                // erase() returns the next element; advancing the erased iterator instead would be
                // undefined.
                d = docs.erase(d);
                ++n;
            } else {
                ++d;
            }
        }
        reply(200, {{"deleted", n}, {"version_conflicts", version_conflicts_}, {"failures", json::array()}});
    } else if (op == "_update_by_query") {
        // Just the patch parameter of the script is applied. A body without it makes at() throw
        // before a document is changed.
        const json& patch = body.at("script").at("params").at("patch");
        long n = 0;
        for (auto& [id, doc] : docs) {
            if (!matches(doc, query)) continue;
            // Keys are merged one by one, so metadata the patch does not mention stays. A null in
            // the patch is stored as null.
            for (auto p = patch.begin(); p != patch.end(); ++p) doc["metadata"][p.key()] = p.value();
            // The order is mirrored in the top-level sort_order. A patch with order 3 sets both to
            // 3; one with order null leaves null in metadata and removes sort_order.
            if (patch.contains("order")) {
                if (patch["order"].is_number()) doc["sort_order"] = patch["order"];
                else doc.erase("sort_order");
            }
            ++n;
        }
        reply(200, {{"updated", n}, {"version_conflicts", 0}});
    } else {
        // Reached for an existing index when the operation is unknown or empty, so an unsupported
        // call shows up as an error and not as an empty result.
        reply(400, {{"error", {{"type", "unsupported_operation"}, {"reason", op}}}});
    }
}

}  // namespace zt_test
