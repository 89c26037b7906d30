/*
 * Renders a filter as a "where" clause and decides the same filter locally for one record. The
 * local side has three answers: true, false, or no value where Chroma's own answer is in doubt.
 * chroma_condition_holds settles one condition and matches joins them. Both sides name the field
 * through metadata_key, so they look at the same key.
 */
#include "platform/zanth_datastore/data_store/chroma_filter.hpp"

#include "support/errors.hpp"

namespace zanth_datastore {

using zanth_tessel::Value;
using Kind = ChromaFilter::ScalarKind;

ChromaFilter::ScalarKind ChromaFilter::kind_of(const Value& v) {
    if (v.is_string()) return Kind::text;
    if (v.is_boolean()) return Kind::boolean;
    if (v.is_number_integer()) return Kind::integer;
    if (v.is_number_float()) return Kind::real;
    return Kind::other;
}

namespace {

Value where_condition(const Condition& c) {
    std::string key = metadata_key(c.field);
    if (c.op == Condition::Op::eq) {
        // Null counts as a primitive, so it is refused separately.
        if (!c.value.is_primitive() || c.value.is_null())
            throw zanth_tessel::ValueError("Chroma filters compare with texts, numbers or booleans only");
        return {{key, {{"$eq", c.value}}}};
    }
    if (c.op == Condition::Op::lt) return {{key, {{"$lt", c.value}}}};
    if (c.op == Condition::Op::gte) return {{key, {{"$gte", c.value}}}};
    // What remains is the exclusion, whose value is a list.
    return {{key, {{"$nin", c.value}}}};
}

// Chroma keeps texts, booleans, integers and reals apart and compares within one kind: a text
// never equals anything else; how it treats an integer against a real or a boolean is not
// relied on here.
std::optional<bool> chroma_equal(const Value& stored, const Value& wanted) {
    Kind a = ChromaFilter::kind_of(stored), b = ChromaFilter::kind_of(wanted);
    if (a == Kind::other || b == Kind::other) return std::nullopt;
    // Integer 1 against real 1.0 gets no answer, while text "1" against 1 is false.
    if (a == b) return a == Kind::real ? stored.get<double>() == wanted.get<double>() : stored == wanted;
    if (a == Kind::text || b == Kind::text) return false;
    return std::nullopt;
}

// A stored 5 is below a bound of 7, but against 7.0 the kinds differ and there is no answer. A
// stored text is outside every range.
std::optional<bool> chroma_compare(const Value& stored, const Value& bound, bool below) {
    Kind a = ChromaFilter::kind_of(stored), b = ChromaFilter::kind_of(bound);
    if (a == Kind::text) return false;
    if (a != b || (a != Kind::integer && a != Kind::real)) return std::nullopt;
    if (a == Kind::integer) {
        long long s = stored.get<long long>(), v = bound.get<long long>();
        return below ? s < v : s >= v;
    }
    double s = stored.get<double>(), v = bound.get<double>();
    return below ? s < v : s >= v;
}

std::optional<bool> chroma_condition_holds(const Condition& c, const Value& metadata) {
    std::string key = metadata_key(c.field);
    auto it = metadata.is_object() ? metadata.find(key) : metadata.end();
    // A null counts as absent, since Chroma keeps no nulls.
    bool present = metadata.is_object() && it != metadata.end() && !it->is_null();
    switch (c.op) {
        case Condition::Op::eq:
            if (!present) return false;
            return chroma_equal(*it, c.value);
        case Condition::Op::not_in: {
            if (!present) return true;
            // Doubt must not end the loop: for a stored 1 and the list [1.0, 1], the first value
            // is unsure, but the second is equal and settles it as false.
            bool doubt = false;
            for (const auto& v : c.value) {
                auto equal = chroma_equal(*it, v);
                if (equal && *equal) return false;
                if (!equal) doubt = true;
            }
            if (doubt) return std::nullopt;
            return true;
        }
        case Condition::Op::lt: return present ? chroma_compare(*it, c.value, true) : false;
        case Condition::Op::gte: return present ? chroma_compare(*it, c.value, false) : false;
    }
    return std::nullopt;
}

}  // namespace

Value ChromaFilter::where(const Filter& filters) {
    if (filters.conditions.empty()) return nullptr;
    // A single condition goes bare, because Chroma's "$and" wants at least two.
    if (filters.conditions.size() == 1) return where_condition(filters.conditions.front());
    Value all = Value::array();
    for (const auto& c : filters.conditions) all.push_back(where_condition(c));
    return {{"$and", std::move(all)}};
}

std::optional<bool> ChromaFilter::matches(const Filter& filters, const Value& metadata) {
    bool doubt = false;
    for (const auto& c : filters.conditions) {
        auto holds = chroma_condition_holds(c, metadata);
        // One certain false decides the whole filter, whatever doubts came before it; doubt counts
        // only when no condition fails.
        if (holds && !*holds) return false;
        if (!holds) doubt = true;
    }
    if (doubt) return std::nullopt;
    return true;
}

}  // namespace zanth_datastore
