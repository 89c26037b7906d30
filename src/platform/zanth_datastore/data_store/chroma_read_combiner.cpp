#include "platform/zanth_datastore/data_store/chroma_read_combiner.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "platform/zanth_datastore/data_store/chroma_filter.hpp"
#include "platform/zanth_datastore/data_store/http_store.hpp"

namespace zanth_datastore {

using zanth_tessel::Value;
using Kind = ChromaFilter::ScalarKind;

namespace {

void add_include(Value& include, const char* field) {
    for (const auto& f : include)
        if (f == field) return;
    include.push_back(field);
}

// The clauses that differ only in the value of their first condition, an equality on texts or
// integers, as groups of indexes; every other clause a group of its own.
std::vector<std::vector<std::size_t>> groups_by_shape(const std::vector<const Filter*>& clauses) {
    std::vector<std::vector<std::size_t>> groups;
    std::map<std::string, std::size_t> group_of;
    for (std::size_t i = 0; i < clauses.size(); ++i) {
        const Filter& clause = *clauses[i];
        const Condition& first = clause.conditions.front();
        auto kind = ChromaFilter::kind_of(first.value);
        std::string key = "\nalone\n" + std::to_string(i);
        if (first.op == Condition::Op::eq && (kind == Kind::text || kind == Kind::integer)) {
            Filter rest;
            rest.conditions.assign(clause.conditions.begin() + 1, clause.conditions.end());
            key = first.field + (kind == Kind::text ? "\ntext\n" : "\ninteger\n") +
                  (rest.conditions.empty() ? "" : ChromaFilter::where(rest).dump());
        }
        auto [it, added] = group_of.emplace(key, groups.size());
        if (added) groups.emplace_back();
        groups[it->second].push_back(i);
    }
    return groups;
}

// A group of clauses of one shape as one "$in" of their first values beside what they share.
Value in_clause(const std::vector<const Filter*>& clauses, const std::vector<std::size_t>& members) {
    const Filter& shape = *clauses[members.front()];
    Value values = Value::array();
    std::set<std::string> seen;
    for (std::size_t i : members) {
        const Value& value = clauses[i]->conditions.front().value;
        if (seen.insert(value.dump()).second) values.push_back(value);
    }
    Value all = Value::array({Value{{metadata_key(shape.conditions.front().field), {{"$in", std::move(values)}}}}});
    for (auto c = shape.conditions.begin() + 1; c != shape.conditions.end(); ++c) all.push_back(ChromaFilter::where(Filter{{*c}}));
    return all.size() == 1 ? all.front() : Value{{"$and", std::move(all)}};
}

// The where clause of a joined get: each read's `asked` clause (its equalities alone, when the
// reply is checked here). Chroma evaluates each clause of an "$or" on its own, and a condition
// costs it a pass over every record it matches: an "$or" of "$and"s pays for the shared
// condition once per clause (the heads of several files: `file_id` and position 0), and an
// exclusion such as `zt_kind` not in ("run", "head") matches nearly every record of the
// collection, also when asked once for many files. So clauses of one shape go as one "$in".
Value joined_where(const std::vector<Filter>& asked) {
    std::vector<const Filter*> clauses;
    for (const auto& clause : asked) clauses.push_back(&clause);
    Value any = Value::array();
    for (const auto& members : groups_by_shape(clauses))
        any.push_back(members.size() > 1 ? in_clause(clauses, members) : ChromaFilter::where(*clauses[members.front()]));
    return any.size() == 1 ? any.front() : Value{{"$or", std::move(any)}};
}

}  // namespace

Value ChromaReadCombiner::get_where(const Filter& filters, const Value& include) {
    ChromaFilter::where(filters);  // a filter Chroma cannot take fails here, for this reader alone
    Read read;
    read.filters = &filters;
    for (const auto& f : include) {
        read.documents = read.documents || f == "documents";
        read.metadatas = read.metadatas || f == "metadatas";
    }
    // Reads of texts and reads of ids and metadata alone go apart: a joined read of the latter
    // fetches more records than each asks for, which should not bring their texts.
    read.kind = read.documents ? "where texts" : "where";
    return submit(read);
}

Value ChromaReadCombiner::get_ids(const std::vector<std::string>& ids, const Value& include) {
    if (ids.empty()) return Value{{"ids", Value::array()}, {"documents", nullptr}, {"metadatas", nullptr}};
    Read read;
    read.kind = "ids";
    read.ids = ids;
    for (const auto& f : include) {
        read.documents = read.documents || f == "documents";
        read.metadatas = read.metadatas || f == "metadatas";
    }
    return submit(read);
}

std::size_t ChromaReadCombiner::waiting() const { return turns_.waiting(); }

Value ChromaReadCombiner::submit(Read& read) {
    turns_.submit(read, read.kind, take_group, [this](const std::vector<Read*>& group) { send_group(group); });
    if (read.error) std::rethrow_exception(read.error);
    if (read.alone) return send_(body_of({&read}, false));
    return std::move(read.reply);
}

Filter ChromaReadCombiner::joined_clause(const Read& read) {
    // Chroma finds equal values by its index but scans the collection for a range or an
    // exclusion, once per clause of an "$or". A read without texts asks for its equalities only;
    // the rest is checked here on the records they find.
    if (read.documents) return *read.filters;
    Filter equalities;
    for (const auto& c : read.filters->conditions)
        if (c.op == Condition::Op::eq) equalities.conditions.push_back(c);
    return equalities.conditions.empty() ? *read.filters : equalities;
}

std::vector<ChromaReadCombiner::Read*> ChromaReadCombiner::take_group(std::deque<Read*>& waiting, const std::string& kind) {
    std::vector<Read*> group;
    for (auto it = waiting.begin(); it != waiting.end() && group.size() < kReadLimit;) {
        if ((*it)->kind != kind) {
            ++it;
            continue;
        }
        group.push_back(*it);
        it = waiting.erase(it);
    }
    return group;
}

bool ChromaReadCombiner::narrowed(const Read& read) {
    return read.kind != "ids" && joined_clause(read).conditions.size() < read.filters->conditions.size();
}

std::string ChromaReadCombiner::body_of(const std::vector<Read*>& group, bool narrow) {
    Value include = Value::array();
    // A joined read, and a lone one asking for its equalities only, is split by the records' metadata.
    if ((group.size() > 1 || (narrow && narrowed(*group.front()))) && group.front()->kind != "ids")
        add_include(include, "metadatas");
    for (const Read* r : group) {
        if (r->documents) add_include(include, "documents");
        if (r->metadatas) add_include(include, "metadatas");
    }
    Value body = Value::object();
    if (group.front()->kind == "ids") {
        std::vector<std::string> ids;
        std::set<std::string> seen;
        for (const Read* r : group)
            for (const auto& id : r->ids)
                if (seen.insert(id).second) ids.push_back(id);
        body["ids"] = ids;
    } else if (group.size() == 1) {
        // A range or an exclusion costs Chroma a pass over every record it matches (`zt_position`
        // 0: the heads of every file), also in a read alone: checked here on what the equalities find.
        const Read& read = *group.front();
        body["where"] = ChromaFilter::where(narrow ? joined_clause(read) : *read.filters);
    } else {
        std::vector<Filter> asked;
        for (const Read* r : group) asked.push_back(joined_clause(*r));
        body["where"] = joined_where(asked);
    }
    body["include"] = std::move(include);
    return http_store::wire(body);
}

const std::string* ChromaReadCombiner::first_text(const Read& read) {
    if (read.kind == "ids" || read.filters->conditions.empty()) return nullptr;
    const Condition& first = read.filters->conditions.front();
    return first.op == Condition::Op::eq && first.value.is_string() ? first.value.get_ptr<const std::string*>() : nullptr;
}

bool ChromaReadCombiner::share_of(Read& read, const Value& reply, const TextIndex* index) {
    static const Value absent;
    auto field = [&](const char* name) -> const Value& {
        auto it = reply.find(name);
        return it == reply.end() ? absent : *it;
    };
    const Value& ids = field("ids");
    const Value& documents = field("documents");
    const Value& metadatas = field("metadatas");
    std::set<std::string> wanted(read.ids.begin(), read.ids.end());
    Value out_ids = Value::array(), out_documents = Value::array(), out_metadatas = Value::array();
    // A record whose value of the first condition's field is another text, a number, a boolean
    // or missing fails that condition: only the others are checked.
    std::vector<std::size_t> candidates;
    if (index) {
        auto found = index->by_text.find(*first_text(read));
        if (found != index->by_text.end()) candidates = found->second;
        candidates.insert(candidates.end(), index->others.begin(), index->others.end());
        std::sort(candidates.begin(), candidates.end());
    }
    const std::size_t count = ids.is_array() ? ids.size() : 0;
    for (std::size_t c = 0; c < (index ? candidates.size() : count); ++c) {
        const std::size_t i = index ? candidates[c] : c;
        if (i >= count) break;
        const Value& metadata = metadatas.is_array() && i < metadatas.size() ? metadatas[i] : Value();
        if (read.kind == "ids") {
            if (!wanted.count(ids[i].get<std::string>())) continue;
        } else {
            auto holds = ChromaFilter::matches(*read.filters, metadata);
            if (!holds) return false;
            if (!*holds) continue;
        }
        out_ids.push_back(ids[i]);
        if (read.documents) out_documents.push_back(documents.is_array() && i < documents.size() ? documents[i] : Value());
        if (read.metadatas) out_metadatas.push_back(metadata);
    }
    // As Chroma answers: a field not asked for is null.
    read.reply = {{"ids", std::move(out_ids)},
                  {"documents", read.documents ? std::move(out_documents) : Value()},
                  {"metadatas", read.metadatas ? std::move(out_metadatas) : Value()}};
    return true;
}

void ChromaReadCombiner::send_group(const std::vector<Read*>& group) {
    Value reply;
    try {
        reply = send_(body_of(group));
    } catch (...) {
        std::exception_ptr failure = std::current_exception();
        // One clause may have spoiled the joined get: each read then asks alone for its own answer.
        const bool each_alone = (group.size() > 1 || narrowed(*group.front())) && !got_no_answer(failure);
        for (Read* r : group) {
            if (each_alone)
                r->alone = true;
            else
                r->error = failure;
        }
        return;
    }
    if (group.size() == 1 && !narrowed(*group.front())) {
        group.front()->reply = std::move(reply);
        return;
    }
    std::map<std::string, TextIndex> indexes;  // by field
    const Value* metadatas = reply.is_object() && reply.contains("metadatas") ? &reply["metadatas"] : nullptr;
    if (metadatas && metadatas->is_array())
        for (const Read* r : group) {
            if (!first_text(*r)) continue;
            const std::string key = metadata_key(r->filters->conditions.front().field);
            auto [slot, added] = indexes.try_emplace(key);
            if (!added) continue;
            for (std::size_t i = 0; i < metadatas->size(); ++i) {
                const Value& metadata = (*metadatas)[i];
                auto it = metadata.is_object() ? metadata.find(key) : metadata.end();
                if (!metadata.is_object() || it == metadata.end() || it->is_null()) continue;
                if (it->is_string()) slot->second.by_text[it->get<std::string>()].push_back(i);
                else if (ChromaFilter::kind_of(*it) == Kind::other) slot->second.others.push_back(i);
            }
        }
    for (Read* r : group) {
        const TextIndex* index = nullptr;
        if (first_text(*r)) {
            auto it = indexes.find(metadata_key(r->filters->conditions.front().field));
            if (it != indexes.end()) index = &it->second;
        }
        if (!share_of(*r, reply, index)) r->alone = true;
    }
}

}  // namespace zanth_datastore
