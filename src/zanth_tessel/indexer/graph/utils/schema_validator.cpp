/*
 * Checks a mapping of entity types to relation lists and throws at the first rule broken. Shape is
 * verified first, then entity names, then relation names, and the later passes rely on the shape
 * already being right.
 */
#include "zanth_tessel/indexer/graph/utils/schema_validator.hpp"

#include <algorithm>
#include <set>

#include "support/errors.hpp"
#include "support/repr.hpp"

namespace zanth_tessel::indexer::graph::utils {

namespace {

// The match is exact and case-sensitive: "Person" does not match "PERSON". List entries that are
// not strings are skipped.
bool contains(const Value& list, const std::string& name) {
    return std::any_of(list.begin(), list.end(), [&](const Value& v) { return v.is_string() && v.get<std::string>() == name; });
}

// Sorted by code point (byte order of UTF-8 is code point order), in the host's list form.
std::string sorted_list(const std::set<std::string>& names) {
    Value list = Value::array();
    for (const auto& n : names) list.push_back(n);
    return py::repr(list);
}

}  // namespace

void validate_kg_schema(const Value& schema, const Value& allowed_entity_types, const Value& allowed_relation_types) {
    // Null is refused here too, so a caller with an optional schema must test for null first.
    if (!schema.is_object()) throw TypeError("kg_validation_schema must be a dictionary");
    if (schema.empty()) throw ValueError("kg_validation_schema cannot be empty");
    for (const auto& [key, value] : schema.items()) {
        if (!value.is_array())
            throw TypeError(std::string("Relationship values must be lists, got ") + py::type_name(value) + " for entity '" +
                            key + "'");
        // An empty relation list passes, so an entity may be declared without relations.
        for (const Value& relation : value)
            if (!relation.is_string())
                throw TypeError(std::string("Relationship types must be strings, got ") + py::type_name(relation) +
                                " in entity '" + key + "'");
    }
    // Null lifts the restriction, whereas an empty list makes every entity in the schema an error.
    if (!allowed_entity_types.is_null()) {
        std::set<std::string> extra;
        for (const auto& [key, value] : schema.items())
            if (!contains(allowed_entity_types, key)) extra.insert(key);
        if (!extra.empty())
            throw ValueError("kg_validation_schema contains entity types not in allowed_entity_types: " + sorted_list(extra));
    }
    if (!allowed_relation_types.is_null()) {
        // Gathers all offenders before throwing, each once. With {"A": ["R1", "R2"], "B": ["R2"]}
        // and only "R1" allowed, the message lists R2 a single time.
        std::set<std::string> extra;
        for (const auto& [key, value] : schema.items())
            for (const Value& relation : value)
                if (!contains(allowed_relation_types, relation.get<std::string>())) extra.insert(relation.get<std::string>());
        if (!extra.empty())
            throw ValueError("kg_validation_schema contains relation types not in allowed_relation_types: " +
                             sorted_list(extra));
    }
}

}  // namespace zanth_tessel::indexer::graph::utils
